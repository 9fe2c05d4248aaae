/*
 * Reads AS names from a JSON text of either of two shapes, told apart by an array member "ASes",
 * into a list ascending by AS number with one entry per number. ReadAsNames gathers a file's text
 * and passes it to ParseAsNames, which hands the parsed document to the reader for its shape. Both
 * readers fill a local list and give it out after the last entry was accepted, so a failure sets
 * the error text and leaves the caller's names alone.
 */
#include "RavekOstrelAsNames.hh"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "RavekOstrelASInfo.hh"
#include "RavekOstrelCompressedText.hh"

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
  // Compacts in place, with out as the slot of the next kept entry. For the numbers 5, 5, 7 the
  // first 5 is passed over, the second goes to slot 0 and 7 to slot 1; the erase then drops the
  // last slot.
  auto out = names.begin();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (std::next(it) != names.end() && std::next(it)->number == it->number)
      continue;
    // Until an entry has been dropped both iterators are at the same entry, and a string moved
    // onto itself may lose its text.
    if (out != it)
      *out = std::move(*it);
    ++out;
  }
  names.erase(out, names.end());
}

bool Mapping(const nlohmann::json& doc, const std::string& name, AsNames& names, std::string& error)
{
  AsNames out;
  out.reserve(doc.size());
  for (const auto& [key, value] : doc.items()) {
    uint32_t number;
    if (!ParseAsNumber(key, number)) {
      error = name + ": key \"" + key + "\" is not an AS number";
      return false;
    }
    if (!value.is_string()) {
      error = name + ": the value of \"" + key + "\" is " + value.type_name() + ", not a string";
      return false;
    }
    out.push_back(SplitAsNameText(number, value.get_ref<const std::string&>()));
  }
  SortKeepingLast(out);
  names = std::move(out);
  return true;
}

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
  // The last ", " is the one tried, so "GOOGLE - Google Inc., US" gives "US", "Google Inc." and
  // "GOOGLE". When no two capitals follow it, the comma stays in the text.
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
  // A leading zero is refused, so each number has one spelling: "0" passes, "007" does not. Ten
  // digits at most keep the sum far inside 64 bits, so the range test below sees the true value.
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
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1; the message names the offset of the byte.
    error = name + ": not JSON: syntax error at byte offset " + std::to_string(e.byte > 0 ? e.byte - 1 : 0);
    return false;
  }
  if (doc.is_object()) {
    const auto ases = doc.find("ASes");
    // An "ASes" member that is not an array falls through to the mapping, where its key fails as
    // an AS number.
    if (ases != doc.end() && ases->is_array())
      return Catalogue(*ases, name, names, error);
    return Mapping(doc, name, names, error);
  }
  error = name + ": neither an AS names mapping ({\"15169\": \"NAME - Organisation, CC\", ...}) nor an AS "
                 "catalogue ({\"ASes\": [...]})";
  return false;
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
