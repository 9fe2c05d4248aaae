#include "ostrel/inputs/AsNames.hh"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "libRavek/RavekCatalogueReader.hh"
#include "ostrel/inputs/JsonText.hh"
#include "libRavek/RavekJsonMembers.hh"
#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekDecimal.hh"

namespace Ravek::Ostrel {

namespace {

using JsonText::FileText;
using JsonText::JsonByteIterator;
using JsonText::JsonBytes;
using JsonText::kMaxToken;
using JsonText::TextBlocks;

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

// Reads either form as the parser meets it, without a document: the texts
// of a mapping and the fields of a catalogue's records go straight into the
// entries. A mapping {"NUMBER": "TEXT", ...} is what the top object holds
// until a member "ASes" with an array makes it a catalogue; then the
// mapping's members before it are dropped, the array's elements are AS
// records, read by the catalogue's own record reader (AsRecordReader, as
// ASInfo::FromJson reads them), and the top object's other members are
// passed over.
class NamesReader : public nlohmann::json_sax<nlohmann::json> {
public:
  NamesReader(const std::string& name, AsNames& out, Failure& failure)
    : _name(name), _out(out), _failure(failure), _records(AsRecordFields::Names)
  {
  }

  // After a parse that went through: the names in ascending order, one per
  // number. False when the mapping named a number twice.
  bool Finish()
  {
    if (!_catalogue)
      return SortRefusingRepeats();
    SortKeepingLast(_out);
    return true;
  }

  bool key(string_t& key) override
  {
    if (_depth == 1 && !_catalogue) {
      if (!ParseAsNumber(key, _number)) {
        if (key != "ASes")
          return Fail("key \"" + key + "\" is not an AS number");
        _ases = true;
      }
      _key = std::move(key);
      return true;
    }
    if (!_names.Add(key))
      return Fail((_inAses ? Record() + ": " : std::string()) + "an object names the member " +
                  QuotedMemberName(key) + " twice");
    return !_inAses || Records(_records.Key(key));
  }
  bool string(string_t& value) override
  {
    if (_inAses)
      return Records(_records.String(value));
    if (_skip != 0 || (_catalogue && _depth == 1))
      return true;
    if (_depth == 0)
      return Neither();
    if (_ases)
      return Fail("key \"ASes\" is not an AS number");
    _out.push_back(SplitAsNameText(_number, value));
    return true;
  }
  bool start_object(std::size_t) override
  {
    if (!Deeper())
      return false;
    if (_depth == 1)
      return true;
    _names.Open();
    return _inAses ? Records(_records.StartObject()) : Container("object");
  }
  bool end_object() override
  {
    if (_depth > 1 || _catalogue)
      _names.Close();
    if (_inAses && !Records(_records.End()))
      return false;
    return Shallower();
  }
  bool start_array(std::size_t) override
  {
    if (!Deeper())
      return false;
    if (_inAses)
      return Records(_records.StartArray());
    if (_skip == 0 && _depth == 2 && !_catalogue && _ases)
      return StartCatalogue();
    return Container("array");
  }
  bool end_array() override
  {
    if (_inAses && _depth == 2)
      _inAses = false;
    else if (_inAses && !Records(_records.End()))
      return false;
    return Shallower();
  }
  bool null() override { return _inAses ? Records(_records.Other()) : Value("null"); }
  bool boolean(bool) override { return _inAses ? Records(_records.Other()) : Value("boolean"); }
  bool number_integer(number_integer_t value) override  // negative
  {
    return _inAses ? Records(_records.Integer(value)) : Value("number");
  }
  bool number_unsigned(number_unsigned_t value) override
  {
    return _inAses ? Records(_records.Unsigned(value)) : Value("number");
  }
  bool number_float(number_float_t, const string_t&) override
  {
    return _inAses ? Records(_records.Other()) : Value("number");
  }
  bool binary(binary_t&) override { return _inAses ? Records(_records.Other()) : Value("binary"); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
  {
    const uint64_t offset = JsonText::ErrorOffset(position, e);
    return Fail("not JSON: syntax error at byte offset " + std::to_string(offset), offset);
  }

private:
  // "NAME: REASON": the reasons name their place themselves.
  bool Fail(const std::string& reason, std::optional<uint64_t> offset = std::nullopt)
  {
    _failure = {FailureStatus::Malformed, _name, offset, reason, FailureWording::ReasonPlaced};
    return false;
  }
  bool Neither()
  {
    return Fail("neither an AS names mapping ({\"15169\": \"NAME - Organisation, CC\", ...}) nor an AS catalogue "
                "({\"ASes\": [...]})");
  }
  std::string Record() const { return "ASes[" + std::to_string(_records.Count()) + "]"; }

  // After an event of the catalogue's array went to the record reader: a
  // refused record is the reader's fault, an ended one an entry.
  bool Records(bool ok)
  {
    if (!ok)
      return Fail(Record() + " is not an AS record (a \"number\" up to 4294967295; \"name\", \"org\" and "
                             "\"countryCode\" strings)");
    if (_records.Ended()) {
      AsRecord& record = _records.Record();
      _out.push_back(
        {record.number, std::move(record.name), std::move(record.org), std::move(record.countryCode)});
      Compact();
    }
    return true;
  }

  // A scalar outside the catalogue's array: where a mapping's text belongs,
  // of a type that does not fit there; passed over elsewhere.
  bool Value(const char* type)
  {
    if (_skip != 0 || (_catalogue && _depth == 1))
      return true;
    if (_depth == 0)
      return Neither();
    return _ases ? Fail("key \"ASes\" is not an AS number")
                 : Fail("the value of \"" + _key + "\" is " + type + ", not a string");
  }
  // An array or object just opened (_depth counts it) outside the
  // catalogue's array: passed over, with all it holds, where the form
  // allows any value; otherwise the same faults as a scalar's.
  bool Container(const char* type)
  {
    if (_skip != 0)
      return true;
    --_depth;  // judged where it stands
    const bool ok = Value(type);
    ++_depth;
    if (ok)
      _skip = _depth;
    return ok;
  }
  bool Deeper() { return JsonText::Deeper(_depth) || Fail(JsonText::TooDeep()); }
  bool Shallower()
  {
    JsonText::Shallower(_depth, _skip);
    return true;
  }

  // The top object becomes a catalogue: its members so far (AS numbers and
  // "ASes") are kept to find a repeat among them, their entries dropped.
  bool StartCatalogue()
  {
    if (!SortRefusingRepeats())
      return false;
    _names.Open();
    _names.Add("ASes");
    for (const auto& entry : _out)
      _names.Add(std::to_string(entry.number));
    _out.clear();
    _catalogue = true;
    _inAses = true;
    return true;
  }
  // A catalogue that repeats records of a number keeps at most about twice
  // as many entries as it has numbers.
  void Compact()
  {
    if (_out.size() < 2 * _compacted + 4096)
      return;
    SortKeepingLast(_out);
    _compacted = _out.size();
  }
  bool SortRefusingRepeats()
  {
    std::stable_sort(_out.begin(), _out.end(),
                     [](const AsNameEntry& a, const AsNameEntry& b) { return a.number < b.number; });
    const auto repeat = std::adjacent_find(_out.begin(), _out.end(), [](const AsNameEntry& a, const AsNameEntry& b) {
      return a.number == b.number;
    });
    if (repeat == _out.end())
      return true;
    return Fail("an object names the member " + QuotedMemberName(std::to_string(repeat->number)) + " twice");
  }

  const std::string& _name;
  AsNames& _out;
  Failure& _failure;
  JsonMemberNames _names;  // of the open objects but a mapping
  unsigned _depth = 0;     // arrays and objects open
  unsigned _skip = 0;      // the depth of the container passed over, 0 for none
  bool _catalogue = false;
  bool _inAses = false;  // in the catalogue's array
  // The mapping.
  uint32_t _number = 0;
  std::string _key;
  bool _ases = false;
  // The catalogue: its records, and how many entries were kept at the last
  // compaction.
  AsRecordReader _records;
  size_t _compacted = 0;
};

// Parses the text of blocks with NamesReader; name stands for the text in
// messages.
bool ParseBlocks(const TextBlocks& blocks, const std::string& name, AsNames& names, Failure& failure)
{
  AsNames out;
  NamesReader reader(name, out, failure);
  JsonBytes bytes(blocks);
  if (!nlohmann::json::sax_parse(JsonByteIterator(bytes), JsonByteIterator(), &reader)) {
    if (bytes.Overlong())
      failure = {FailureStatus::Malformed, name, bytes.TokenStart(),
                 "a string, number or run of blanks and punctuation longer than " + std::to_string(kMaxToken) +
                   " bytes from byte offset " + std::to_string(bytes.TokenStart()),
                 FailureWording::ReasonPlaced};
    return false;
  }
  if (!reader.Finish())
    return false;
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
  return ParseDecimal(text, {.max = UINT32_MAX}, number);
}

bool ParseAsNames(std::string_view text, const std::string& name, AsNames& names, Failure& failure)
{
  return ParseBlocks(JsonText::WholeText(text), name, names, failure);
}

bool ReadAsNames(const std::string& path, AsNames& names, Failure& failure, const RawBytesObserver& raw)
{
  FileText file(path, raw);
  const TextBlocks blocks = [&](const char*& data, size_t& size) { return file.Next(data, size); };
  AsNames out;
  Failure parseFailure;
  const bool parsed = ParseBlocks(blocks, path, out, parseFailure);
  // A file that is not whole is told as such, whatever its text before the
  // damage was.
  const CompressedTextResult read = file.Finish();
  if (read.status != CompressedTextResult::Status::Whole) {
    failure = TextFailure(path, read);
    return false;
  }
  if (!parsed) {
    failure = std::move(parseFailure);
    return false;
  }
  names = std::move(out);
  return true;
}

bool LooksLikeAsNames(const std::string& path)
{
  // The first byte that is not a blank decides; the reading stops there.
  struct Decided {
    bool object;
  };
  // A regular file only: a FIFO or a device would be read from, or block.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  try {
    ReadCompressedText(path, [](const char* text, size_t size) {
      for (size_t i = 0; i < size; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
          throw Decided{text[i] == '{'};
    });
  } catch (const Decided& decided) {
    return decided.object;
  }
  return false;
}

}  // namespace Ravek::Ostrel
