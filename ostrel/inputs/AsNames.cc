#include "ostrel/inputs/AsNames.hh"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "RavekOstrelASInfo.hh"
#include "libRavek/RavekCompressedText.hh"

namespace Ravek::Ostrel {

namespace {

bool IsCountryCode(std::string_view text)
{
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// The names in ascending order, the last of each number kept. The sort is
// stable, so the entries of one number keep the file's order.
void SortKeepingLast(AsNames& names)
{
  std::stable_sort(names.begin(), names.end(),
                   [](const AsNameEntry& a, const AsNameEntry& b) { return a.number < b.number; });
  auto out = names.begin();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (std::next(it) != names.end() && std::next(it)->number == it->number)
      continue;
    if (out != it)
      *out = std::move(*it);
    ++out;
  }
  names.erase(out, names.end());
}

// Reads the names mapping {"NUMBER": "TEXT", ...} as the parser meets it,
// without a document: the texts go straight into the entries. Stops at the
// first key or value that does not belong in a mapping, and tells a
// catalogue ({"ASes": [...]}) by its array, to be read as a document.
class MappingReader : public nlohmann::json_sax<nlohmann::json> {
public:
  MappingReader(const std::string& name, AsNames& out, std::string& error) : _name(name), _out(out), _error(error) {}

  bool IsCatalogue() const { return _catalogue; }

  bool key(string_t& key) override
  {
    if (!ParseAsNumber(key, _number)) {
      if (key != "ASes")
        return Fail("key \"" + key + "\" is not an AS number");
      _ases = true;
    }
    _key = std::move(key);
    return true;
  }
  bool string(string_t& value) override
  {
    if (_depth == 0)
      return Neither();
    if (_ases)
      return Fail("key \"ASes\" is not an AS number");
    _out.push_back(SplitAsNameText(_number, value));
    return true;
  }
  bool start_object(std::size_t) override
  {
    if (_depth++ == 0)
      return true;
    return Value("object");
  }
  bool end_object() override
  {
    --_depth;
    return true;
  }
  bool start_array(std::size_t) override
  {
    if (_depth == 1 && _ases) {
      _catalogue = true;
      return false;
    }
    return _depth == 0 ? Neither() : Value("array");
  }
  bool end_array() override { return true; }
  bool null() override { return Value("null"); }
  bool boolean(bool) override { return Value("boolean"); }
  bool number_integer(number_integer_t) override { return Value("number"); }
  bool number_unsigned(number_unsigned_t) override { return Value("number"); }
  bool number_float(number_float_t, const string_t&) override { return Value("number"); }
  bool binary(binary_t&) override { return Value("binary"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
  {
    // The byte the parser stopped at, counted from 1.
    const auto& parse = static_cast<const nlohmann::json::parse_error&>(e);
    return Fail("not JSON: syntax error at byte offset " + std::to_string(parse.byte > 0 ? parse.byte - 1 : 0));
  }

private:
  bool Fail(const std::string& reason)
  {
    _error = _name + ": " + reason;
    return false;
  }
  bool Neither()
  {
    return Fail("neither an AS names mapping ({\"15169\": \"NAME - Organisation, CC\", ...}) nor an AS catalogue "
                "({\"ASes\": [...]})");
  }
  bool Value(const char* type)
  {
    if (_depth == 0)
      return Neither();
    if (_ases)
      return Fail("key \"ASes\" is not an AS number");
    return Fail("the value of \"" + _key + "\" is " + type + ", not a string");
  }

  const std::string& _name;
  AsNames& _out;
  std::string& _error;
  unsigned _depth = 0;
  uint32_t _number = 0;
  std::string _key;
  bool _ases = false;
  bool _catalogue = false;
};

bool Catalogue(const nlohmann::json& list, const std::string& name, AsNames& names, std::string& error)
{
  AsNames out;
  out.reserve(list.size());
  ASInfo info;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!info.FromJson(list[i])) {
      error = name + ": ASes[" + std::to_string(i) + "] is not an AS record (a \"number\" up to 4294967295; "
                                                       "\"name\", \"org\" and \"countryCode\" strings)";
      return false;
    }
    out.push_back({info.Number(), info.Name(), info.Org(), info.CountryCode()});
  }
  SortKeepingLast(out);
  names = std::move(out);
  return true;
}

}  // namespace

AsNameEntry SplitAsNameText(uint32_t number, std::string_view text)
{
  AsNameEntry entry;
  entry.number = number;
  const size_t comma = text.rfind(", ");
  if (comma != std::string_view::npos && IsCountryCode(text.substr(comma + 2))) {
    entry.country = text.substr(comma + 2);
    text = text.substr(0, comma);
  }
  const size_t dash = text.find(" - ");
  if (dash != std::string_view::npos) {
    entry.organisation = text.substr(dash + 3);
    text = text.substr(0, dash);
  }
  entry.name = text;
  return entry;
}

bool ParseAsNumber(std::string_view text, uint32_t& number)
{
  if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1))
    return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX)
    return false;
  number = static_cast<uint32_t>(value);
  return true;
}

bool ParseAsNames(std::string_view text, const std::string& name, AsNames& names, std::string& error)
{
  AsNames out;
  MappingReader mapping(name, out, error);
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &mapping)) {
    SortKeepingLast(out);
    names = std::move(out);
    return true;
  }
  if (!mapping.IsCatalogue())
    return false;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    error = name + ": not JSON: syntax error at byte offset " + std::to_string(e.byte > 0 ? e.byte - 1 : 0);
    return false;
  }
  return Catalogue(doc.at("ASes"), name, names, error);
}

bool ReadAsNames(const std::string& path, AsNames& names, std::string& error, const RawBytesObserver& raw)
{
  std::string text;
  const CompressedTextResult read =
    ReadCompressedText(path, [&](const char* data, size_t size) { text.append(data, size); }, raw);
  if (read.status != CompressedTextResult::Status::Whole) {
    error = DescribeFailure(path, read.status, read.problem, read.offset);
    return false;
  }
  return ParseAsNames(text, path, names, error);
}

}  // namespace Ravek::Ostrel
