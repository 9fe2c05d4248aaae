/*
 * Turns a VRP export into one list of VRPs per address family, and edits such lists by SLURM local
 * exceptions. ParseBlocks tells JSON from CSV by the first non-blank byte and streams the blocks
 * through the matching reader; both readers gather an Entry and hand it to AddEntry, which judges
 * it and appends the VRP. The lists are normalised once, after the last entry, and then the file's
 * date is settled. SLURM text is parsed into a whole document instead, and its prefix assertions
 * pass through the same AddEntry. ApplySlurm expects lists that are already normalised.
 */
#include "ostrel/inputs/VrpReader.hh"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekDecimal.hh"
#include "libRavek/RavekJsonMembers.hh"
#include "ostrel/inputs/JsonText.hh"

namespace Ravek::Ostrel {

namespace {

using JsonText::TextBlocks;

// A text from the file, for a message: quoted as JSON writes it, and cut to
// its first 64 bytes, so that a hostile file cannot fill a message.
std::string Quoted(std::string_view text)
{
  // Counts bytes before quoting: a text of 64 bytes is shown whole, one of 65 as its first 64 and
  // "...".
  constexpr size_t kShown = 64;
  if (text.size() <= kShown)
    return QuotedMemberName(std::string(text));
  return QuotedMemberName(std::string(text.substr(0, kShown))) + "...";
}

// The offset is given for syntax errors and overlong tokens; a refused entry is located by its
// index or line number within the reason instead.
Failure Malformed(const std::string& path, std::string reason, std::optional<uint64_t> offset = std::nullopt)
{
  return {FailureStatus::Malformed, path, offset, std::move(reason), FailureWording::StatusFirst};
}

// "ADDR/LEN" of family F: false, with the reason, for a text that is not
// one, a length above the family's width, or host bits set.
template <typename F>
bool ParseFamilyPrefix(std::string_view text, typename F::Key& network, unsigned& length, std::string& reason)
{
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    reason = "the prefix " + Quoted(text) + " has no length";
    return false;
  }
  // network may be written although a later check fails, so callers use network and length only
  // when the result is true.
  if (!F::ParseAddress(text.substr(0, slash), network)) {
    reason = "the prefix " + Quoted(text) + " is not an " + F::Name + " prefix";
    return false;
  }
  if (!ParseDecimal(text.substr(slash + 1), {.max = F::Bits}, length)) {
    reason = "the prefix " + Quoted(text) + " has a length that is not 0 to " + std::to_string(F::Bits);
    return false;
  }
  if (F::Masked(network, length) != network) {
    reason = "the prefix " + Quoted(text) + " has host bits set";
    return false;
  }
  return true;
}

// An entry's members as read, before they are judged.
// Cleared rather than made anew for each entry, so that its texts keep
// their bytes from one entry to the next.
struct Entry {
  // Tells an absent prefix from an empty one: "" counts as present and is refused later for having
  // no length.
  bool hasPrefix = false;
  std::string prefix;
  std::optional<uint64_t> asn;      // any value; judged against 32 bits
  std::optional<uint64_t> maxLength;
  // Noted here instead of failing at once, because keepPartial may skip the entry, and the JSON
  // parser has to run on to the entry's end either way.
  std::string fault;                // a member of the wrong kind, the first one

  void Clear()
  {
    hasPrefix = false;
    prefix.clear();
    asn.reset();
    maxLength.reset();
    fault.clear();
  }
};

// The VRP of a family that an entry gives.
template <typename F>
bool FamilyVrp(const Entry& entry, std::vector<Vrp<F>>& out, std::string& reason)
{
  typename F::Key network{};
  unsigned length = 0;
  if (!ParseFamilyPrefix<F>(entry.prefix, network, length, reason))
    return false;
  if (*entry.maxLength < length || *entry.maxLength > F::Bits) {
    reason = "the maxLength " + std::to_string(*entry.maxLength) + " is " +
             (*entry.maxLength < length ? "below the prefix length " + std::to_string(length)
                                        : "above " + std::to_string(F::Bits));
    return false;
  }
  // The casts lose nothing: both lengths are at most F::Bits by now, and AddEntry has held the AS
  // number to 32 bits.
  out.push_back({network, static_cast<uint8_t>(length), static_cast<uint8_t>(*entry.maxLength),
                 static_cast<uint32_t>(*entry.asn)});
  return true;
}

// The VRP an entry gives, added to vrps; false, with the reason, when it
// gives none. maxName names the maxLength member in messages.
bool AddEntry(const Entry& entry, VrpSet& vrps, std::string& reason, const char* maxName = "maxLength")
{
  // Must come before the search for missing members: a member of the wrong kind leaves its
  // optional empty, so an asn of "x" would otherwise be reported as no asn at all.
  if (!entry.fault.empty()) {
    reason = entry.fault;
    return false;
  }
  // Names the first one missing in this order, and guarantees the values that FamilyVrp
  // dereferences.
  for (const auto& [missing, name] : {std::pair{!entry.asn, "asn"}, std::pair{!entry.hasPrefix, "prefix"},
                                      std::pair{!entry.maxLength, maxName}})
    if (missing) {
      reason = std::string("no \"") + name + "\"";
      return false;
    }
  // Tested on the 64-bit value, before FamilyVrp narrows it: 4294967296 would otherwise turn into
  // AS 0.
  if (*entry.asn > UINT32_MAX) {
    reason = "the AS " + std::to_string(*entry.asn) + " is above 4294967295";
    return false;
  }
  // The colon alone decides the family, so a text that is no address in either form is judged, and
  // refused, as IPv4.
  const bool ok = entry.prefix.find(':') == std::string::npos ? FamilyVrp(entry, vrps.ipv4, reason)
                                                               : FamilyVrp(entry, vrps.ipv6, reason);
  // FamilyVrp words its reason with "maxLength". For SLURM the nine letters after "the " are
  // swapped, so "the maxLength 33 is above 32" names maxPrefixLength. The other reasons of
  // FamilyVrp begin with "the prefix" and stay as they are.
  if (!ok && reason.compare(0, 10, "the maxLen") == 0 && std::string_view(maxName) != "maxLength")
    reason.replace(4, 9, maxName);
  return ok;
}

// An entry refused: with keepPartial skipped and counted (true), else a
// failure of the file (false).
bool SkipRefused(const VrpReadOptions& options, VrpFile& out)
{
  if (!options.keepPartial)
    return false;
  // The callers have counted the entry in entries before it was judged, so skipped entries are a
  // part of that number and not an addition to it.
  ++out.skipped;
  return true;
}

// "AS13335" (Routinator) as a number; false for anything else.
bool ParseAsText(std::string_view text, uint64_t& asn)
{
  // The size test refuses a bare "AS". The letters must be capitals, and "13335" without them is
  // refused too. A number above 4294967295 already fails here, whereas a JSON number of that size
  // gets as far as AddEntry.
  return text.size() > 2 && text.substr(0, 2) == "AS" && ParseDecimal(text.substr(2), {.max = UINT32_MAX}, asn);
}

// The JSON form, read as the parser meets it (no document): the top object's
// "metadata" ("buildtime" kept) and "roas" (each entry judged as its object
// ends); everything else passed over, objects checked for repeated member
// names at every depth.
class VrpJsonReader : public nlohmann::json_sax<nlohmann::json> {
public:
  VrpJsonReader(const std::string& name, const VrpReadOptions& options, VrpFile& out)
    : _name(name), _options(options), _out(out)
  {}

  const Failure& Fault() const { return _fault; }
  bool SawRoas() const { return _sawRoas; }

  bool key(string_t& key) override
  {
    // True only for names directly in an entry; names inside a passed-over value of an entry go to
    // _names below.
    if (InEntry()) {
      // An entry's members are told apart once, by name, and checked
      // against each other without a set of their own: the members it
      // reads by a mask, the others by a scan (the entries are most of the
      // file).
      _member = MemberOf(key);
      bool repeated;
      if (_member != Member::Other) {
        // One bit for each member in enum order: "prefix" is 1 and so has bit 2, and a second
        // "prefix" finds that bit set.
        const unsigned bit = 1u << static_cast<unsigned>(_member);
        repeated = (_seen & bit) != 0;
        _seen |= bit;
      } else {
        repeated = std::find(_otherNames.begin(), _otherNames.end(), key) != _otherNames.end();
        if (!repeated)
          _otherNames.push_back(key);
      }
      // Calls Fail and not EntryFault, so a repeated name ends the read even under keepPartial.
      if (repeated)
        return Fail("an object names the member " + QuotedMemberName(key) + " twice");
      return true;
    }
    // _names holds the names of the objects now open; start_object and end_object keep it in step
    // by Open and Close.
    if (!_names.Add(key))
      return Fail("an object names the member " + QuotedMemberName(key) + " twice");
    // Depth 1 is inside the top object, where the name decides how the value that follows is
    // taken. At depth 2 the name is kept so that string() can recognise "buildtime"; it is moved
    // only after Add has used it.
    if (_depth == 1)
      _top = key == "metadata" ? Top::Metadata : key == "roas" ? Top::Roas : Top::Other;
    else if (_depth == 2)
      _key = std::move(key);
    return true;
  }
  bool string(string_t& value) override
  {
    // Settles values that stand where no scalar belongs, and returns true without further effect
    // for those being passed over.
    if (!Scalar())
      return false;
    if (InEntry()) {
      if (_member == Member::Prefix) {
        _entry.hasPrefix = true;
        _entry.prefix.assign(value);
      } else if (_member == Member::Asn) {
        uint64_t asn = 0;
        // A text that is not an AS number sets the fault and leaves asn empty; EndEntry then
        // reports the fault.
        if (ParseAsText(value, asn))
          _entry.asn = asn;
        else
          EntryFault("the asn " + Quoted(value) + " is not an AS number (AS13335)");
      } else if (_member == Member::MaxLength || _member == Member::Expires)
        EntryFault("the " + MemberName() + " is a text, not a number");
    } else if (_depth == 2 && _top == Top::Metadata && _key == "buildtime") {
      // Kept as written; ParseBlocks checks its date once the whole text has been read.
      _out.generated = value;
    }
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override
  {
    if (!Scalar())
      return false;
    if (InEntry()) {
      // Stored without a range check, since AddEntry compares both numbers with their limits and
      // words the refusal. A number for "expires" is accepted and dropped.
      if (_member == Member::Asn)
        _entry.asn = value;
      else if (_member == Member::MaxLength)
        _entry.maxLength = value;
      else if (_member == Member::Prefix || _member == Member::Ta)
        EntryFault("the " + MemberName() + " is a number, not a text");
    }
    return true;
  }
  bool number_integer(number_integer_t value) override  // negative
  {
    if (!Scalar())
      return false;
    // asn and maxLength get a reason that shows the value; for the other members that an entry
    // reads, OtherValue names just the kind.
    if (InEntry() && (_member == Member::Asn || _member == Member::MaxLength))
      EntryFault("the " + MemberName() + " " + std::to_string(value) + " is negative");
    else
      OtherValue("a negative number");
    return true;
  }
  bool number_float(number_float_t, const string_t& text) override
  {
    if (!Scalar())
      return false;
    // Quotes the number as the file spells it. 1.0 is refused as well as 1.5, and integers too
    // large for 64 bits also arrive here.
    if (InEntry() && (_member == Member::Asn || _member == Member::MaxLength))
      EntryFault("the " + MemberName() + " " + Quoted(text) + " is not a whole number");
    else
      OtherValue("a fraction");
    return true;
  }
  // Scalar goes first, so that a null in place of "roas" fails the file before OtherValue looks at
  // entry members.
  bool null() override { return Scalar() && OtherValue("null"); }
  bool boolean(bool) override { return Scalar() && OtherValue("a boolean"); }
  bool binary(binary_t&) override { return Scalar() && OtherValue("binary data"); }

  bool start_object(std::size_t) override
  {
    // Counts the new object first, so below _depth is the object's own: 1 for the top, 2 for
    // "metadata", 3 for an entry. The depth limit thereby holds inside passed-over values too.
    if (!Deeper())
      return false;
    // An entry opens no set in _names, because key() checks its names by mask and scan; end_object
    // leaves out the matching Close.
    if (_skip == 0 && _depth == 3 && _inRoas) {
      _entry.Clear();
      _member = Member::None;
      _seen = 0;
      _otherNames.clear();
      return true;
    }
    // Done for passed-over objects as well, so that repeated names are found in them and each
    // Close has its Open.
    _names.Open();
    if (_skip != 0)
      return true;
    if (_depth == 1 || (_depth == 2 && _top == Top::Metadata))
      return true;
    if (_depth == 2 && _top == Top::Roas)
      return Fail("\"roas\" is an object, not an array");
    return Container();
  }
  bool end_object() override
  {
    // True only for the entry's own closing brace: an object nested in an entry is being passed
    // over and sits at depth 4. The entry is judged before the depth falls.
    if (InEntry())
      return EndEntry() && Shallower();
    _names.Close();
    return Shallower();
  }
  bool start_array(std::size_t) override
  {
    if (!Deeper())
      return false;
    if (_skip != 0)
      return true;
    if (_depth == 1)
      return NotVrps();
    if (_depth == 2 && _top == Top::Roas) {
      if (_sawRoas)
        return Fail("an object names the member \"roas\" twice");
      _sawRoas = true;
      // From here to the closing bracket, an object opened at depth 3 is an entry.
      _inRoas = true;
      return true;
    }
    if (_depth == 2 && _top == Top::Metadata)
      return Fail("\"metadata\" is an array, not an object");
    // An array among the entries counts as an entry that is not an object. Its contents are passed
    // over, and end_array judges it when it closes, so keepPartial can skip it like another bad
    // entry.
    if (_depth == 3 && _inRoas) {
      _entry.Clear();
      _entry.fault = "not an object";
      _skip = _depth;
      return true;
    }
    return Container();
  }
  bool end_array() override
  {
    // Only an array standing in place of an entry is passed over from depth 3 in "roas". _skip is
    // cleared by hand here, and the depth lowered by hand, instead of going through Shallower.
    if (_skip == _depth && _depth == 3 && _inRoas) {
      _skip = 0;
      if (!EndEntry())
        return false;
      --_depth;
      return true;
    }
    // The end of "roas" itself; arrays nested deeper do not reach depth 2.
    if (_skip == 0 && _depth == 2 && _inRoas)
      _inRoas = false;
    return Shallower();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
  {
    // Keeps an earlier failure, which would say more than a syntax error that follows from it.
    if (!_fault.Failed())
      _fault = Malformed(_name, "not JSON: syntax error", JsonText::ErrorOffset(position, e));
    return false;
  }

private:
  enum class Top : uint8_t { Metadata, Roas, Other };
  // The members of an entry that it reads, in the order of kMemberNames;
  // None before its first member.
  enum class Member : uint8_t { Asn, Prefix, MaxLength, Ta, Expires, Other, None };
  static constexpr std::string_view kMemberNames[] = {"asn", "prefix", "maxLength", "ta", "expires"};

  static Member MemberOf(std::string_view name)
  {
    // The index becomes the enumerator by a cast, so index 2, "maxLength", must be
    // Member::MaxLength. A name added to one list needs its place in the other, before Other.
    for (size_t i = 0; i < std::size(kMemberNames); ++i)
      if (name == kMemberNames[i])
        return static_cast<Member>(i);
    return Member::Other;
  }
  // Only for the five named members: Other and None would index past the array, so callers test
  // _member first.
  std::string MemberName() const { return std::string(kMemberNames[static_cast<size_t>(_member)]); }

  // Directly inside an entry object, not inside a container nested in it.
  bool InEntry() const { return _skip == 0 && _depth == 3 && _inRoas; }

  bool Fail(const std::string& reason)
  {
    // The first reason stands. The false returned goes back through the callback and makes the
    // parser stop.
    if (!_fault.Failed())
      _fault = Malformed(_name, reason);
    return false;
  }
  bool NotVrps()
  {
    return Fail("not a VRP file: the JSON text is not an object with a \"roas\" array");
  }
  // Every scalar: the top one is no VRP file; one in "roas" itself an entry
  // that is not an object; "roas" or "metadata" of the wrong kind.
  bool Scalar()
  {
    if (_skip != 0)
      return true;
    if (_depth == 0)
      return NotVrps();
    if (_depth == 1 && _top == Top::Roas)
      return Fail("\"roas\" is not an array");
    if (_depth == 1 && _top == Top::Metadata)
      return Fail("\"metadata\" is not an object");
    // A number or text among the entries is an entry by itself: it takes an index and is judged at
    // once, so under keepPartial it is skipped and the read goes on.
    if (_depth == 2 && _inRoas) {
      _entry.Clear();
      _entry.fault = "not an object";
      return EndEntry();
    }
    return true;
  }
  // A value that is neither number nor text: an entry fault for a member an
  // entry reads, passed over elsewhere.
  bool OtherValue(const char* type)
  {
    if (InEntry() && _member != Member::None && _member != Member::Other)
      EntryFault("the " + MemberName() + " is " + type);
    return true;
  }
  // An array or object opened (and counted) as a value other than the
  // entries: passed over, or an entry fault for a member an entry reads.
  bool Container()
  {
    // A value of an entry's member opens at depth 4, while InEntry looks for 3, so the depth is
    // lowered for the call. This must precede setting _skip, which would also make InEntry false.
    if (_depth == 4 && _inRoas) {
      --_depth;
      OtherValue("an array or object");
      ++_depth;
    }
    // While this stands, the callbacks judge nothing inside the container except its depth and
    // repeated names.
    _skip = _depth;
    return true;
  }
  void EntryFault(const std::string& fault)
  {
    if (_entry.fault.empty())
      _entry.fault = fault;
  }
  bool EndEntry()
  {
    // Takes the index before counting, so the first entry is roas[0]. Refused entries count too,
    // which keeps the index equal to the position in the array.
    const uint64_t index = _out.entries++;
    std::string reason;
    if (AddEntry(_entry, _out.vrps, reason))
      return true;
    // A skipped entry gives true and parsing goes on; otherwise Fail gives the false that stops
    // it.
    return SkipRefused(_options, _out) || Fail("roas[" + std::to_string(index) + "]: " + reason);
  }
  bool Deeper() { return JsonText::Deeper(_depth) || Fail(JsonText::TooDeep()); }
  bool Shallower()
  {
    JsonText::Shallower(_depth, _skip);
    return true;
  }

  // References to what ParseBlocks was given; the reader is a local there and does not outlive
  // them.
  const std::string& _name;
  const VrpReadOptions& _options;
  VrpFile& _out;
  Failure _fault;
  JsonMemberNames _names;
  unsigned _depth = 0;
  unsigned _skip = 0;  // the depth of the container passed over, 0 for none
  Top _top = Top::Other;
  bool _inRoas = false;
  bool _sawRoas = false;
  std::string _key;     // the last member name
  Member _member = Member::None;  // the entry's current member
  unsigned _seen = 0;               // the members of kMemberNames the entry has had
  std::vector<std::string> _otherNames;  // the entry's other members so far
  Entry _entry;
};

// The CSV form, a line at a time as blocks come.
class VrpCsvReader {
public:
  // Bounds what _line can hold when a text has no line breaks; a '\r' counts, the '\n' does not.
  static constexpr size_t kMaxLine = 4096;

  VrpCsvReader(const std::string& name, const VrpReadOptions& options, VrpFile& out)
    : _name(name), _options(options), _out(out)
  {}

  // False, with Fault() set, at the first line refused.
  bool Feed(const char* data, size_t size)
  {
    std::string_view text(data, size);
    while (!text.empty()) {
      const size_t end = text.find('\n');
      // Without a '\n' the piece is the rest of the block and waits in _line. "AS1,10.0" and then
      // ".0.0/8,8,x\n" in the next block make one line.
      const std::string_view piece = text.substr(0, end);
      if (_line.size() + piece.size() > kMaxLine)
        return Fail("a line longer than " + std::to_string(kMaxLine) + " bytes");
      _line.append(piece);
      if (end == std::string_view::npos)
        break;
      if (!Line())
        return false;
      _line.clear();
      text.remove_prefix(end + 1);
    }
    return true;
  }
  bool Finish()
  {
    // A last line without '\n' is still read; after a final '\n' _line is empty and no extra line
    // is counted.
    if (!_line.empty() && !Line())
      return false;
    // Only a text with no line at all fails here. A header with nothing after it is a whole file
    // of no entries.
    if (_lineNumber == 0)
      return Fail("not a VRP file: the text is empty");
    return true;
  }
  const Failure& Fault() const { return _fault; }

private:
  bool Line()
  {
    ++_lineNumber;
    std::string_view line = _line;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // The fields are views into _line and hold only until Feed clears it, which is why the prefix
    // is copied into the entry.
    std::vector<std::string_view> fields;
    // Three commas give four fields, empty ones included. Quotes have no meaning here, and an
    // empty line gives one empty field, so it fails the column count.
    for (size_t at = 0;;) {
      const size_t comma = line.find(',', at);
      fields.push_back(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      if (comma == std::string_view::npos)
        break;
      at = comma + 1;
    }
    if (_lineNumber == 1)
      return Header(fields);
    // Not an entry fault: a line of the wrong shape ends the read even under keepPartial.
    if (fields.size() != _columns)
      return Fail("line " + std::to_string(_lineNumber) + ": " + std::to_string(fields.size()) +
                  " fields, not " + std::to_string(_columns));
    ++_out.entries;
    Entry entry;
    uint64_t asn = 0;
    unsigned maxLength = 0;
    // Stops at the first fault; a number not reached stays 0, which does no harm because AddEntry
    // looks at the fault first. The limit of 255 is only coarse: a maxLength of 40 on an IPv4
    // prefix passes here and is refused by AddEntry with the exact width.
    if (!ParseAsText(fields[0], asn))
      entry.fault = "the AS " + Quoted(fields[0]) + " is not an AS number (AS13335)";
    else if (!ParseDecimal(fields[2], {.max = 255}, maxLength))
      entry.fault = "the maxLength " + Quoted(fields[2]) + " is not a number up to 255";
    else if (fields[3].empty())
      entry.fault = "no trust anchor";
    entry.asn = asn;
    entry.hasPrefix = true;
    entry.prefix = std::string(fields[1]);
    entry.maxLength = maxLength;
    std::string reason;
    if (AddEntry(entry, _out.vrps, reason))
      return true;
    return SkipRefused(_options, _out) || Fail("line " + std::to_string(_lineNumber) + ": " + reason);
  }
  bool Header(const std::vector<std::string_view>& fields)
  {
    static constexpr std::string_view kNames[] = {"ASN", "IP Prefix", "Max Length", "Trust Anchor"};
    // A fifth column may have whatever name it likes, as long as it has one. Its values are not
    // read, but each later line must then have five fields.
    bool ok = (fields.size() == 4 || (fields.size() == 5 && !fields[4].empty()));
    for (size_t i = 0; ok && i < 4; ++i)
      ok = fields[i] == kNames[i];
    if (!ok)
      return Fail("not a VRP file: neither JSON nor CSV with the header \"ASN,IP Prefix,Max Length,Trust Anchor\"");
    _columns = fields.size();
    return true;
  }
  bool Fail(const std::string& reason)
  {
    _fault = Malformed(_name, reason);
    return false;
  }

  const std::string& _name;
  const VrpReadOptions& _options;
  VrpFile& _out;
  Failure _fault;
  std::string _line;
  uint64_t _lineNumber = 0;
  size_t _columns = 0;
};

// The four characters that JSON allows as whitespace.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the text of blocks as either form into out; the form is told by
// the first byte that is not blank.
Failure ParseBlocks(const TextBlocks& blocks, const std::string& name, const VrpReadOptions& options, VrpFile& out)
{
  const char* data = nullptr;
  size_t size = 0;
  bool have = false;
  size_t at = 0;
  // The blank blocks before the first other byte are dropped: neither form
  // needs them.
  while ((have = blocks(data, size))) {
    for (at = 0; at < size && IsBlank(data[at]); ++at) {
    }
    if (at < size)
      break;
  }
  // data may be read only when have is true, since otherwise the blocks ran out with nothing but
  // blanks. A text that begins with '[' goes to the CSV reader, whose header check refuses it.
  if (have && data[at] == '{') {
    out.format = VrpFormat::Json;
    bool first = true;
    // The block that was searched has already left the source, so its rest is handed out first,
    // from the '{' on, and only then are new blocks drawn.
    const TextBlocks again = [&](const char*& d, size_t& s) {
      if (first) {
        first = false;
        d = data + at;
        s = size - at;
        return true;
      }
      return blocks(d, s);
    };
    JsonText::JsonBytes bytes(again);
    VrpJsonReader reader(name, options, out);
    // Parses strictly, so text after the closing brace is a syntax error.
    const bool parsed = nlohmann::json::sax_parse(JsonText::JsonByteIterator(bytes), JsonText::JsonByteIterator(), &reader);
    // Asked before the parse result, so that the overlong token is reported and not whatever the
    // parser made of it.
    if (bytes.Overlong())
      return Malformed(name, "a string, number or run of blanks and punctuation longer than " +
                               std::to_string(JsonText::kMaxToken) + " bytes", bytes.TokenStart());
    if (!parsed)
      return reader.Fault().Failed() ? reader.Fault() : Malformed(name, "not JSON");
    // An empty "roas" array passes; only its absence is refused.
    if (!reader.SawRoas())
      return Malformed(name, "not a VRP file: the JSON text is not an object with a \"roas\" array");
  } else {
    out.format = VrpFormat::Csv;
    VrpCsvReader reader(name, options, out);
    if (have) {
      // Fed from the block's first byte and not from at, so blanks in front of the header in this
      // block make the header check fail.
      bool ok = reader.Feed(data, size);
      while (ok && blocks(data, size))
        ok = reader.Feed(data, size);
      if (!ok)
        return reader.Fault();
    }
    if (!reader.Finish())
      return reader.Fault();
  }
  // Waits for the last entry, because the readers append in file order and may append the same VRP
  // twice.
  out.vrps.Normalise();
  // The date: the export's, the name's, the caller's.
  if (!out.generated.empty()) {
    // The size test lets substr give ten characters, so only the dashed form can match:
    // "2024-05-13T06:00:00Z" gives 20240513. A buildtime that is present but no date fails the
    // file; the name is not tried instead.
    if (out.generated.size() < 10 || !ParseVrpDate(std::string_view(out.generated).substr(0, 10), out.date))
      return Malformed(name, "the buildtime " + Quoted(out.generated) + " does not begin with a date YYYY-MM-DD");
  } else if ((out.date = DateInFileName(name)) == 0 && (out.date = options.date) == 0) {
    // Reached when both the name and the caller give 0. The text itself was well formed, hence
    // Refused and not Malformed.
    return {FailureStatus::Refused, name, std::nullopt,
            "no date: the file gives no buildtime and its name no date YYYYMMDD; give one (--date)",
            FailureWording::StatusFirst};
  }
  return {};
}

// Reads the whole decoded text of a file of at most limit bytes into text.
Failure ReadWholeText(const std::string& path, size_t limit, std::string& text, uint64_t* hash, uint64_t* size)
{
  // Thrown from the callback to leave the read at once; being local, it cannot be mistaken for
  // another exception.
  struct TooLong {};
  const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
  XXH3_64bits_reset(state.get());
  uint64_t stored = 0;
  CompressedTextResult read;
  try {
    read = ReadCompressedText(
      path,
      [&](const char* data, size_t n) {
        // Bounds the decoded text, so a small compressed file that unpacks to far more is stopped
        // before the excess is stored.
        if (text.size() + n > limit)
          throw TooLong();
        text.append(data, n);
      },
      [&](const unsigned char* data, size_t n) {
        // Hash and size are those of the file's bytes as stored, before decompression.
        XXH3_64bits_update(state.get(), data, n);
        stored += n;
      });
  } catch (const TooLong&) {
    return Malformed(path, "longer than " + std::to_string(limit) + " bytes of text");
  }
  if (read.status != TextStatus::Whole)
    return TextFailure(path, read);
  // Both are written only after a whole read, and a caller that does not want one passes null.
  if (hash != nullptr)
    *hash = XXH3_64bits_digest(state.get());
  if (size != nullptr)
    *size = stored;
  return {};
}

// The members of a SLURM object: the names allowed, those of them required.
bool CheckMembers(const nlohmann::json& object, std::initializer_list<const char*> allowed,
                  std::initializer_list<const char*> required, const std::string& where, std::string& reason)
{
  if (!object.is_object()) {
    reason = where + " is not an object";
    return false;
  }
  // Runs before the check for required members, so a misspelt name is reported itself. It also
  // keeps a filter with a misspelt "asn" from quietly applying to more than was meant.
  for (const auto& member : object.items()) {
    const std::string& key = member.key();
    if (std::none_of(allowed.begin(), allowed.end(), [&key](const char* name) { return key == name; })) {
      reason = where + " has the member " + QuotedMemberName(key) + ", which SLURM does not know";
      return false;
    }
  }
  for (const char* name : required)
    if (!object.contains(name)) {
      reason = where + " has no \"" + name + "\"";
      return false;
    }
  return true;
}

// A SLURM member that must be an array.
const nlohmann::json* ArrayMember(const nlohmann::json& object, const char* name, const std::string& where,
                                  std::string& reason)
{
  // at() throws on an absent name, so CheckMembers must have required this one first. The pointer
  // returned leads into the document.
  const nlohmann::json& array = object.at(name);
  if (!array.is_array()) {
    reason = where + "." + name + " is not an array";
    return nullptr;
  }
  return &array;
}

bool SlurmAsn(const nlohmann::json& value, const std::string& where, uint32_t& asn, std::string& reason)
{
  // The type test goes first and rules out texts, fractions and negative numbers, so that get
  // reads a true unsigned value.
  if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) {
    reason = where + ".asn is not an AS number from 0 to 4294967295";
    return false;
  }
  asn = static_cast<uint32_t>(value.get<uint64_t>());
  return true;
}

bool SlurmText(const nlohmann::json& object, const char* name, const std::string& where, std::string& reason)
{
  // An absent member passes; one that is present must be a text of at least one byte.
  if (object.contains(name) && (!object.at(name).is_string() || object.at(name).get_ref<const std::string&>().empty())) {
    reason = where + "." + name + " is not a text";
    return false;
  }
  return true;
}

template <typename F>
void AddPrefixFilter(const nlohmann::json& entry, uint32_t asn, std::vector<SlurmPrefixFilter<F>>& out,
                     typename F::Key network, unsigned length)
{
  SlurmPrefixFilter<F> filter;
  // Presence comes from the entry and not from the values, since AS 0 and a length of 0 are both
  // valid things to filter by.
  filter.hasPrefix = entry.contains("prefix");
  filter.network = network;
  filter.length = static_cast<uint8_t>(length);
  filter.hasAsn = entry.contains("asn");
  filter.asn = asn;
  out.push_back(filter);
}

bool ReadPrefixFilter(const nlohmann::json& entry, const std::string& where, Slurm& out, std::string& reason)
{
  if (!CheckMembers(entry, {"prefix", "asn", "comment"}, {}, where, reason) || !SlurmText(entry, "comment", where, reason))
    return false;
  uint32_t asn = 0;
  if (entry.contains("asn") && !SlurmAsn(entry.at("asn"), where, asn, reason))
    return false;
  if (!entry.contains("prefix")) {
    if (!entry.contains("asn")) {
      reason = where + " has neither \"prefix\" nor \"asn\"";
      return false;
    }
    // A filter by AS alone has no family, so it goes to both lists; otherwise the AS would keep
    // its VRPs in the other family. The zero network is not looked at, as hasPrefix is false.
    AddPrefixFilter<Ipv4Family>(entry, asn, out.ipv4Filters, 0, 0);
    AddPrefixFilter<Ipv6Family>(entry, asn, out.ipv6Filters, {}, 0);
    return true;
  }
  // Must precede get_ref, which throws on a value of another type.
  if (!entry.at("prefix").is_string()) {
    reason = where + ".prefix is not a text";
    return false;
  }
  const std::string& text = entry.at("prefix").get_ref<const std::string&>();
  unsigned length = 0;
  if (text.find(':') == std::string::npos) {
    ipv4addr_t network = 0;
    if (!ParseFamilyPrefix<Ipv4Family>(text, network, length, reason))
      return reason.insert(0, where + ": "), false;
    AddPrefixFilter<Ipv4Family>(entry, asn, out.ipv4Filters, network, length);
  } else {
    Ipv6Address network;
    if (!ParseFamilyPrefix<Ipv6Family>(text, network, length, reason))
      return reason.insert(0, where + ": "), false;
    AddPrefixFilter<Ipv6Family>(entry, asn, out.ipv6Filters, network, length);
  }
  return true;
}

bool ReadPrefixAssertion(const nlohmann::json& entry, const std::string& where, Slurm& out, std::string& reason)
{
  if (!CheckMembers(entry, {"prefix", "asn", "maxPrefixLength", "comment"}, {"prefix", "asn"}, where, reason) ||
      !SlurmText(entry, "comment", where, reason))
    return false;
  uint32_t asn = 0;
  if (!SlurmAsn(entry.at("asn"), where, asn, reason))
    return false;
  if (!entry.at("prefix").is_string()) {
    reason = where + ".prefix is not a text";
    return false;
  }
  // Goes through AddEntry like an export's entry, so an assertion meets the same rules on host
  // bits, lengths and AS range.
  Entry vrp;
  vrp.asn = asn;
  vrp.hasPrefix = true;
  vrp.prefix = entry.at("prefix").get<std::string>();
  if (entry.contains("maxPrefixLength")) {
    if (!entry.at("maxPrefixLength").is_number_unsigned()) {
      reason = where + ".maxPrefixLength is not a number";
      return false;
    }
    vrp.maxLength = entry.at("maxPrefixLength").get<uint64_t>();
  } else {
    // The prefix's own length: the length after the slash, judged below.
    const size_t slash = vrp.prefix.find('/');
    unsigned length = 0;
    if (slash != std::string::npos && ParseDecimal(std::string_view(vrp.prefix).substr(slash + 1), {.max = 128}, length))
      vrp.maxLength = length;
    else
      vrp.maxLength = 0;
  }
  if (!AddEntry(vrp, out.assertions, reason, "maxPrefixLength"))
    return reason.insert(0, where + ": "), false;
  return true;
}

bool ReadBgpsec(const nlohmann::json& entry, const std::string& where, bool assertion, std::string& reason)
{
  if (assertion ? !CheckMembers(entry, {"asn", "SKI", "routerPublicKey", "comment"}, {"asn", "SKI", "routerPublicKey"},
                                where, reason)
                : !CheckMembers(entry, {"asn", "SKI", "comment"}, {}, where, reason))
    return false;
  // Without this an entry holding just a comment would pass, since a filter has no required
  // member.
  if (!assertion && !entry.contains("asn") && !entry.contains("SKI")) {
    reason = where + " has neither \"asn\" nor \"SKI\"";
    return false;
  }
  uint32_t asn = 0;
  // The values are checked and then dropped; what remains of a BGPsec entry is the count kept by
  // ParseSlurmText. The texts are tested for being non-empty, not decoded.
  return (!entry.contains("asn") || SlurmAsn(entry.at("asn"), where, asn, reason)) &&
         SlurmText(entry, "SKI", where, reason) && SlurmText(entry, "routerPublicKey", where, reason) &&
         SlurmText(entry, "comment", where, reason);
}

// Whether a filter removes the VRP.
template <typename F>
bool Filters(const SlurmPrefixFilter<F>& filter, const Vrp<F>& vrp)
{
  // Both conditions must hold where both are given. With neither flag set a filter would match
  // each VRP, and ReadPrefixFilter refuses such an entry.
  if (filter.hasAsn && filter.asn != vrp.asn)
    return false;
  return !filter.hasPrefix ||
         (vrp.length >= filter.length && F::Masked(vrp.network, filter.length) == filter.network);
}

template <typename F>
void ApplyFamily(const std::vector<SlurmPrefixFilter<F>>& filters, const std::vector<Vrp<F>>& assertions,
                 std::vector<Vrp<F>>& vrps, SlurmEffect& effect)
{
  const size_t before = vrps.size();
  if (!filters.empty())
    std::erase_if(vrps, [&filters](const Vrp<F>& vrp) {
      return std::any_of(filters.begin(), filters.end(), [&vrp](const auto& f) { return Filters(f, vrp); });
    });
  // Added to and not assigned, because the effect sums both families.
  effect.removed += before - vrps.size();
  const size_t kept = vrps.size();
  // Assertions go in after the filters have run, so a filter cannot remove a VRP that the same
  // SLURM file adds.
  vrps.insert(vrps.end(), assertions.begin(), assertions.end());
  SortUniqueVrps(vrps);
  // Counts the growth, so an assertion already present adds nothing: 97 VRPs kept and two
  // assertions, one of them known, end at 98 and count 1. This needs vrps free of duplicates on
  // entry, or the size could fall below kept.
  effect.added += vrps.size() - kept;
}

}  // namespace

void VrpSet::Normalise()
{
  SortUniqueVrps(ipv4);
  SortUniqueVrps(ipv6);
}

const char* VrpFormatName(VrpFormat format) { return format == VrpFormat::Csv ? "csv" : "json"; }

bool ParseVrpDate(std::string_view text, uint32_t& date)
{
  std::string digits;
  // Both forms are brought to eight digits; the dashes are checked here and the digits by
  // ParseDecimal.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-')
    digits = std::string(text.substr(0, 4)).append(text.substr(5, 2)).append(text.substr(8, 2));
  else if (text.size() == 8)
    digits = text;
  else
    return false;
  uint32_t value = 0;
  if (!ParseDecimal(digits, {.maxDigits = 8, .leadingZeros = true}, value))
    return false;
  // 20240229 splits into 2024, 2 and 29.
  const uint32_t year = value / 10000, month = value / 100 % 100, day = value % 100;
  // The lower bound on the year keeps 0 from being a date, so that 0 can stand for none. The month
  // is settled here before it indexes kDays.
  if (year < 1970 || month < 1 || month > 12 || day < 1)
    return false;
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February 2024 allows 28 + 1 days, so the 29th passes; in 2023 it is refused.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u))
    return false;
  date = value;
  return true;
}

uint32_t DateInFileName(std::string_view path)
{
  // Directories are left out: a date in the path before the last slash is not taken for the
  // file's.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (size_t at = 0; at < name.size();) {
    if (name[at] < '0' || name[at] > '9') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
      ++end;
    uint32_t date = 0;
    // A run must be exactly eight digits and a calendar date. In "x-12345678-20240513.csv" the
    // first run fails on its year and the second is returned.
    if (end - at == 8 && ParseVrpDate(name.substr(at, 8), date))
      return date;
    // Skips the whole run, so the twelve digits of "202405131200" are not searched for eight that
    // happen to fit.
    at = end;
  }
  return 0;
}

Failure ParseVrpText(std::string_view text, const std::string& name, const VrpReadOptions& options, VrpFile& out)
{
  // Starts from a fresh result, so nothing of an earlier read is left in it.
  out = VrpFile();
  out.path = name;
  return ParseBlocks(JsonText::WholeText(text), name, options, out);
}

Failure ReadVrpFile(const std::string& path, const VrpReadOptions& options, VrpFile& out)
{
  out = VrpFile();
  out.path = path;
  const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
  XXH3_64bits_reset(state.get());
  uint64_t size = 0;
  // Sees the file's bytes as stored, while the parser gets the decoded text.
  const RawBytesObserver raw = [&](const unsigned char* data, size_t n) {
    XXH3_64bits_update(state.get(), data, n);
    size += n;
  };
  Failure parsed;
  CompressedTextResult read;
  {
    JsonText::FileText file(path, raw);
    const TextBlocks blocks = [&file](const char*& data, size_t& n) { return file.Next(data, n); };
    parsed = ParseBlocks(blocks, path, options, out);
    // Called even when parsing failed early, because the file's own state decides which failure is
    // told.
    read = file.Finish();
  }
  // A file that is not whole is told as such, whatever its text before the
  // damage was.
  if (read.status != TextStatus::Whole)
    return TextFailure(path, read);
  if (parsed.Failed())
    return parsed;
  // Set only on success. After a failure out may already hold VRPs from the part that was read,
  // and they are not to be used.
  out.size = size;
  out.hash = XXH3_64bits_digest(state.get());
  return {};
}

Failure ParseSlurmText(std::string_view text, const std::string& name, Slurm& out)
{
  out = Slurm();
  // The parser would silently keep one of two members of the same name, so its callback notes
  // repeats and they are refused after the parse.
  RepeatedMembers repeats;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.begin(), text.end(), repeats.Callback());
  } catch (const nlohmann::json::parse_error& e) {
    // The parser counts bytes from 1 and offsets here count from 0; a byte of 0 stays 0.
    return Malformed(name, "not JSON: syntax error", e.byte > 0 ? e.byte - 1 : 0);
  } catch (const nlohmann::json::exception&) {
    return Malformed(name, "not JSON");
  }
  if (repeats.Found())
    return Malformed(name, "an object names the member " + QuotedMemberName(repeats.Name()) + " twice");
  std::string reason;
  // Holds reason by reference, so it words whatever the check just before it has set.
  const auto fail = [&name, &reason] { return Malformed(name, "not SLURM: " + reason); };
  if (!CheckMembers(document, {"slurmVersion", "validationOutputFilters", "locallyAddedAssertions"},
                    {"slurmVersion", "validationOutputFilters", "locallyAddedAssertions"}, "the top", reason))
    return fail();
  // A number is wanted: the text "1" does not compare equal and is refused.
  if (document.at("slurmVersion") != 1) {
    reason = "slurmVersion is not 1";
    return fail();
  }
  const nlohmann::json& filters = document.at("validationOutputFilters");
  const nlohmann::json& assertions = document.at("locallyAddedAssertions");
  // The lists must be present even when they are empty; this is also what lets ArrayMember use
  // at().
  if (!CheckMembers(filters, {"prefixFilters", "bgpsecFilters"}, {"prefixFilters", "bgpsecFilters"},
                    "validationOutputFilters", reason) ||
      !CheckMembers(assertions, {"prefixAssertions", "bgpsecAssertions"}, {"prefixAssertions", "bgpsecAssertions"},
                    "locallyAddedAssertions", reason))
    return fail();
  using Reader = bool (*)(const nlohmann::json&, const std::string&, Slurm&, std::string&);
  // One row for each list, so that a single loop checks the four alike. The lambdas fix the flag
  // by which ReadBgpsec tells assertions from filters. Prefix assertions have no counter, as their
  // VRPs land in out.assertions.
  const struct {
    const nlohmann::json& object;
    const char* parent;
    const char* name;
    Reader read;
    uint64_t Slurm::*count;
  } lists[] = {
    {filters, "validationOutputFilters", "prefixFilters", ReadPrefixFilter, &Slurm::prefixFilters},
    {filters, "validationOutputFilters", "bgpsecFilters",
     [](const nlohmann::json& e, const std::string& w, Slurm&, std::string& r) { return ReadBgpsec(e, w, false, r); },
     &Slurm::bgpsecFilters},
    {assertions, "locallyAddedAssertions", "prefixAssertions", ReadPrefixAssertion, nullptr},
    {assertions, "locallyAddedAssertions", "bgpsecAssertions",
     [](const nlohmann::json& e, const std::string& w, Slurm&, std::string& r) { return ReadBgpsec(e, w, true, r); },
     &Slurm::bgpsecAssertions},
  };
  for (const auto& list : lists) {
    const nlohmann::json* array = ArrayMember(list.object, list.name, list.parent, reason);
    if (array == nullptr)
      return fail();
    for (size_t i = 0; i < array->size(); ++i) {
      const std::string where = std::string(list.name) + "[" + std::to_string(i) + "]";
      // The first bad entry refuses the whole text; SLURM has no counterpart to keepPartial. out
      // may be partly filled by then.
      if (!list.read((*array)[i], where, out, reason))
        return fail();
      if (list.count != nullptr)
        ++(out.*list.count);
    }
  }
  out.assertions.Normalise();
  return {};
}

Failure ReadSlurmFile(const std::string& path, Slurm& out, uint64_t* hash, uint64_t* size)
{
  // 67108864 bytes of decoded text; a bound is needed because the text and its document are both
  // held in memory whole.
  constexpr size_t kMaxSlurm = size_t{64} << 20;
  std::string text;
  const Failure read = ReadWholeText(path, kMaxSlurm, text, hash, size);
  if (read.Failed())
    return read;
  return ParseSlurmText(text, path, out);
}

// Changes vrps in place, each family by its own filters and assertions, and returns the numbers
// for both together.
SlurmEffect ApplySlurm(const Slurm& slurm, VrpSet& vrps)
{
  SlurmEffect effect;
  ApplyFamily(slurm.ipv4Filters, slurm.assertions.ipv4, vrps.ipv4, effect);
  ApplyFamily(slurm.ipv6Filters, slurm.assertions.ipv6, vrps.ipv6, effect);
  return effect;
}

}  // namespace Ravek::Ostrel
