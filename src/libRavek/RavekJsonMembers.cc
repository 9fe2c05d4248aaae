/*
 * Watches a JSON parse for the first member name its name set refuses, keeping every parsed value,
 * and renders names as JSON strings.
 */
#include "RavekJsonMembers.hh"

namespace Ravek::Ostrel {

nlohmann::json::parser_callback_t RepeatedMembers::Callback()
{
  return [this](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      _names.Open();
    } else if (event == Event::object_end) {
      _names.Close();
    } else if (event == Event::key && !_found && !_names.Add(parsed.get_ref<const std::string&>())) {
      _found = true;
      _name = parsed.get_ref<const std::string&>();
    }
    return true;
  };
}

std::string QuotedMemberName(const std::string& name)
{
  // Invalid UTF-8 becomes U+FFFD here; the default handler would throw.
  return nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Ravek::Ostrel
