/*
 * Reads AS records out of a JSON catalogue one at a time, without building the whole document in
 * memory. CatalogueSax takes the parser's events and, inside the top object's "ASes" array,
 * forwards them to an AsRecordReader, a state machine steered by nesting depth, current member and
 * skip level. FeedAsRecord drives the same machine from a json value already in memory, so both
 * routes accept records by the same rules. A finished record goes to the caller's function at
 * once, so some may have been delivered before a later fault shows in the returned
 * CatalogueReading.
 */
#include "RavekCatalogueReader.hh"

#include <ios>

#include <libRavek/RavekIpv4Prefix.hh>

#include "RavekJsonMembers.hh"

namespace Ravek::Ostrel {

// Runs ahead of every value. True means the value belongs to a member that is not read, and the
// caller then accepts it whatever its type.
bool AsRecordReader::Begin()
{
  _ended = false;
  // Depth 0 with nothing skipped is the start of a new record. Clearing here rather than in End()
  // leaves the finished record readable until the next one begins.
  if (_depth == 0 && _skip == 0) {
    _record = AsRecord{};
    _hasNumber = false;
    _member = Member::Other;
  }
  return _skip != 0 || (_depth == 1 && _member == Member::Other);
}

bool AsRecordReader::Open(bool object)
{
  const bool passedOver = Begin();
  // What the record itself reads: the record, its "nets".
  const bool read = object ? _depth == 0 : (_depth == 1 && _member == Member::Nets);
  if (!passedOver && !read)
    return false;
  ++_depth;
  // _skip holds the depth at which the passed-over value opened. For an unknown member {"a": [1]}
  // the object sets depth and _skip to 2 and the array only raises depth to 3; End() then clears
  // _skip when depth is back at 2.
  if (passedOver && _skip == 0)
    _skip = _depth;
  return true;
}

bool AsRecordReader::End()
{
  _ended = false;
  if (_skip != 0) {
    if (_skip == _depth)
      _skip = 0;
    --_depth;
    return true;
  }
  if (_depth == 2) {  // "nets"
    _depth = 1;
    return true;
  }
  _depth = 0;
  // "number" is the one member a record must have; the others keep their defaults when absent.
  if (!_hasNumber)
    return false;
  _ended = true;
  ++_count;
  return true;
}

bool AsRecordReader::Key(const std::string& name)
{
  _ended = false;
  if (_skip != 0 || _depth != 1)
    return true;
  // Tested before the field selection because it is read in every mode. With
  // AsRecordFields::Number the other members become Other, so even a malformed "nets" passes
  // unchecked.
  if (name == "number")
    _member = Member::Number;
  else if (_fields == AsRecordFields::Number)
    _member = Member::Other;
  else if (name == "name")
    _member = Member::Name;
  else if (name == "org")
    _member = Member::Org;
  else if (name == "countryCode")
    _member = Member::CountryCode;
  else if (name == "nets")
    _member = Member::Nets;
  else
    _member = Member::Other;
  return true;
}

bool AsRecordReader::String(const std::string& value)
{
  if (Begin())
    return true;
  if (_depth == 2) {  // a prefix of "nets"
    Ipv4Prefix prefix;
    if (!Ipv4Prefix::Parse(value, prefix))
      return false;
    // The prefix has to parse even when it is not kept; one listed twice just sets the same entry
    // again.
    if (_fields == AsRecordFields::Full)
      _record.nets[prefix] = 1;
    return true;
  }
  if (_depth != 1)
    return false;
  switch (_member) {
    case Member::Name:
      _record.name = value;
      return true;
    case Member::Org:
      _record.org = value;
      return true;
    case Member::CountryCode:
      _record.countryCode = value;
      return true;
    // Reached for "number" and "nets", which a string cannot fill.
    default:
      return false;
  }
}

bool AsRecordReader::Unsigned(uint64_t value)
{
  return Begin() || KeptNumber(value);
}

// The parser reports numbers without a minus sign as unsigned, but a json value built from a C++
// int is number_integer, so a plain 5 can arrive here through FeedAsRecord.
bool AsRecordReader::Integer(int64_t value)
{
  return Begin() || (_fields == AsRecordFields::Full && value >= 0 && KeptNumber(static_cast<uint64_t>(value)));
}

bool AsRecordReader::KeptNumber(uint64_t value)
{
  // 4294967295 is the largest number taken; 4294967296 would be cut to 0 by the cast below, so it
  // is refused first.
  if (_depth != 1 || _member != Member::Number || value > UINT32_MAX)
    return false;
  _record.number = static_cast<uint32_t>(value);
  _hasNumber = true;
  return true;
}

// Null, booleans, floats and binary fit no member that is read, so "name": null refuses the record
// while the same value in an unknown member passes.
bool AsRecordReader::Other()
{
  return Begin();
}

bool FeedAsRecord(const nlohmann::json& j, AsRecordReader& reader)
{
  using Type = nlohmann::json::value_t;
  switch (j.type()) {
    case Type::object:
      if (!reader.StartObject())
        return false;
      // Children of a passed-over value need no visit, but End() must still run to bring the depth
      // back.
      if (!reader.PassingOver()) {
        for (const auto& member : j.items()) {
          if (!reader.Key(member.key()) || !FeedAsRecord(member.value(), reader))
            return false;
        }
      }
      return reader.End();
    case Type::array:
      if (!reader.StartArray())
        return false;
      if (!reader.PassingOver()) {
        for (const auto& element : j) {
          if (!FeedAsRecord(element, reader))
            return false;
        }
      }
      return reader.End();
    case Type::string:
      return reader.String(j.get_ref<const std::string&>());
    case Type::number_unsigned:
      return reader.Unsigned(j.get<uint64_t>());
    case Type::number_integer:
      return reader.Integer(j.get<int64_t>());
    default:
      return reader.Other();
  }
}

namespace {

// A catalogue as the parser meets it: the events inside the top object's
// "ASes" array go to an AsRecordReader until it refuses one; the repeats
// are looked for everywhere, and the text is read to its end.
class CatalogueSax final : public nlohmann::json_sax<nlohmann::json> {
public:
  CatalogueSax(AsRecordFields fields, const std::function<void(AsRecord&)>& record)
    : _records(fields), _record(record)
  {
  }

  // Faults are ranked: broken JSON outranks a repeated member, then a missing "ASes", then a
  // refused record.
  CatalogueReading Result() const
  {
    CatalogueReading reading;
    if (_notJson)
      reading.fault = CatalogueReading::Fault::NotJson;
    else if (_repeat)
      reading.fault = CatalogueReading::Fault::RepeatedMember;
    else if (!_hasAses)
      reading.fault = CatalogueReading::Fault::NoAses;
    else if (_refused)
      reading.fault = CatalogueReading::Fault::NotARecord;
    reading.repeated = _repeated;
    reading.record = _refusedAt;
    return reading;
  }

  bool key(string_t& key) override
  {
    if (!_names.Add(key) && !_repeat) {
      _repeat = true;
      _repeated = key;
    }
    // Only a key of the top object can announce the array; an "ASes" inside a record is deeper and
    // goes to the reader as an ordinary key.
    if (_depth == 1)
      _asesNext = key == "ASes";
    else if (Reading())
      Forward(_records.Key(key));
    return true;
  }
  bool start_object(std::size_t) override
  {
    _names.Open();
    ++_depth;
    if (Reading())
      Forward(_records.StartObject());
    return true;
  }
  bool end_object() override
  {
    _names.Close();
    if (Reading())
      Forward(_records.End());
    --_depth;
    return true;
  }
  bool start_array(std::size_t) override
  {
    ++_depth;
    if (_depth == 2 && _asesNext && !_inAses) {
      _inAses = true;
      _hasAses = true;
    } else if (Reading()) {
      Forward(_records.StartArray());
    }
    return true;
  }
  bool end_array() override
  {
    // Tested before the depth drops, so it sees the same 2 that start_array saw after raising it.
    if (_inAses && _depth == 2)
      _inAses = false;
    else if (Reading())
      Forward(_records.End());
    --_depth;
    return true;
  }
  bool string(string_t& value) override { return !Reading() || Forward(_records.String(value)); }
  bool number_unsigned(number_unsigned_t value) override { return !Reading() || Forward(_records.Unsigned(value)); }
  bool number_integer(number_integer_t value) override { return !Reading() || Forward(_records.Integer(value)); }
  bool number_float(number_float_t, const string_t&) override { return !Reading() || Forward(_records.Other()); }
  bool null() override { return !Reading() || Forward(_records.Other()); }
  bool boolean(bool) override { return !Reading() || Forward(_records.Other()); }
  bool binary(binary_t&) override { return !Reading() || Forward(_records.Other()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
  {
    _notJson = true;
    return false;
  }

private:
  bool Reading() const { return _inAses && !_refused; }
  // Always true: a refused record does not stop the reading.
  bool Forward(bool ok)
  {
    if (!ok) {
      _refused = true;
      // The count of finished records is the zero-based index of the refused one: after two good
      // records it is 2.
      _refusedAt = _records.Count();
    } else if (_records.Ended()) {
      // Ended() holds only right after the End() that closes a record, so each record is delivered
      // once.
      _record(_records.Record());
    }
    return true;
  }

  AsRecordReader _records;
  const std::function<void(AsRecord&)>& _record;
  JsonMemberNames _names;
  unsigned _depth = 0;
  bool _asesNext = false;  // the top object's member being read is "ASes"
  bool _inAses = false;
  bool _hasAses = false;
  bool _refused = false;
  uint64_t _refusedAt = 0;
  bool _repeat = false;
  std::string _repeated;
  bool _notJson = false;
};

}  // namespace

CatalogueReading ReadCatalogue(std::istream& is, AsRecordFields fields, const std::function<void(AsRecord&)>& record)
{
  CatalogueSax sax(fields, record);
  // The parser reads the stream's buffer directly, and libstdc++'s file
  // buffer throws when a read fails.
  try {
    // The strict flag (true) makes text after the top value a parse error, and the last argument
    // (false) does the same for comments. The returned bool is not needed, since the handler keeps
    // the outcome.
    nlohmann::json::sax_parse(is, &sax, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::ios_base::failure&) {
    CatalogueReading reading;
    reading.fault = CatalogueReading::Fault::Unreadable;
    return reading;
  }
  return sax.Result();
}

}  // namespace Ravek::Ostrel
