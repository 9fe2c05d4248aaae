// The Ostrel database container: section names, checksums, provenance JSON.
#include "ostrel/database/DbFormat.hh"

#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include <nlohmann/json.hpp>

// xxHash's XXH3-64 checks every part of the file. It is among the fastest
// non-cryptographic hashes on the machines that run lookups (tens of GB/s
// with SSE2/AVX2/NEON, so verifying a whole database costs about what reading
// it costs), its output is fixed by a published, versioned format and stable
// across versions and platforms, it catches every single-byte change and
// nearly every other accidental damage, and it is a small, well-kept
// library packaged by Debian (libxxhash) with bindings in most languages, so
// an independent reader can check a file too. Damage, not forgery, is what
// the checksums guard against: a hostile file is made harmless by the checks
// of every offset and count, not by the hash.
#include <xxhash.h>

namespace Ravek::Ostrel {

namespace {

// One row of the tables below, which turn a section type into its name and element size. A section
// type is two halves: the family in the high 16 bits (0 for the common kinds, 4 or 6) and this
// kind in the low 16.
struct KindName {
  uint16_t kind;
  const char* name;
  uint32_t ipv4ElementSize;  // for the common kinds: the element size
  uint32_t ipv6ElementSize;
};

// The low 16 bits of the per-family types; the family comes first in the
// name. The element sizes differ between the families only for the
// networks (an IPv4 address in 4 bytes, an IPv6 one in 16).
constexpr KindName kFamilyKinds[] = {
  {0x0001, "entries", 4, 16},
  {0x0002, "origin-set offsets", 4, 4},
  {0x0003, "origin-set elements", 4, 4},
  {0x0004, "entry lengths", 1, 1},
  {0x0005, "entry origin sets", 4, 4},
  {0x0006, "entry parents", 4, 4},
  {0x0010, "longest-match direct array", 4, 4},
  {0x0011, "longest-match nodes", 24, 24},
  {0x0012, "longest-match leaves", 4, 4},
  {0x0020, "AS numbers", 4, 4},
  {0x0021, "AS prefix offsets", 4, 4},
  {0x0022, "AS prefix indices", 4, 4},
  {0x0030, "VRPs", 12, 24},
  {0x0040, "history entries", 4, 16},
  {0x0041, "history entry lengths", 1, 1},
  {0x0042, "history entry parents", 4, 4},
  {0x0043, "history run offsets", 4, 4},
  {0x0044, "history runs", 12, 12},
  {0x0045, "history origin-set offsets", 4, 4},
  {0x0046, "history origin-set elements", 4, 4},
};

// Kinds of family 0. Kind numbers may repeat across the two tables, since the family picks the
// table: 0x00000001 is the provenance, 0x00040001 the IPv4 entries. Both size columns must agree
// here, because DbSectionKindOf() reads the IPv4 column for family 0.
constexpr KindName kCommonKinds[] = {
  {0x0001, "provenance", 1, 1},
  {0x0100, "AS name records", 16, 16},
  {0x0101, "AS name text", 1, 1},
  {0x0200, "history dates", 8, 8},
};

// Finds the row of a type by a linear scan of its family's table. 0x00060030 splits into family 6
// and kind 0x0030, the row "VRPs". The pointer leads into a constant table, so it stays valid;
// nullptr means an unlisted kind or a family other than 0, 4 and 6.
const KindName* Lookup(uint32_t type)
{
  const uint32_t family = type >> 16;
  const uint32_t kind = type & 0xffff;
  if (family == 0) {
    for (const auto& k : kCommonKinds)
      if (k.kind == kind)
        return &k;
  } else if (family == 4 || family == 6) {
    for (const auto& k : kFamilyKinds)
      if (k.kind == kind)
        return &k;
  }
  return nullptr;
}

// 9007199254740991. A JSON reader that keeps numbers as doubles holds every whole number up to
// here exactly. Writing and reading apply the same limit, so a figure that ToJson() accepts is not
// refused for its size by FromJson().
constexpr uint64_t kMaxExactJsonNumber = (uint64_t{1} << 53) - 1;

// Returns false in every case, so that a check can end with "return Refuse(...)". A null error
// drops the reason, as DbProvenance::Version() wants.
bool Refuse(std::string* error, const std::string& reason)
{
  if (error != nullptr)
    *error = reason;
  return false;
}

// Like the three getters after it, writes out only on success and gives the same refusal for a
// missing key and a wrong type. A key that may be absent is therefore tested with contains()
// before the call.
bool GetString(const nlohmann::json& object, const char* key, std::string& out, std::string* error)
{
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return Refuse(error, std::string("\"") + key + "\" is missing or not a string");
  out = it->get<std::string>();
  return true;
}

// The parser marks only whole, non-negative literals as unsigned, so -1, 5.0 and "5" are refused
// while 5 is accepted. The type is tested before the value is fetched and compared with the limit.
bool GetNumber(const nlohmann::json& object, const char* key, uint64_t& out, std::string* error)
{
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned() || it->get<uint64_t>() > kMaxExactJsonNumber)
    return Refuse(error, std::string("\"") + key + "\" is missing or not a whole number from 0 to 2^53-1");
  out = it->get<uint64_t>();
  return true;
}

bool GetBool(const nlohmann::json& object, const char* key, bool& out, std::string* error)
{
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean())
    return Refuse(error, std::string("\"") + key + "\" is missing or not true or false");
  out = it->get<bool>();
  return true;
}

// Hands out a pointer into the document instead of a copy: it is valid only while the parsed
// document lives and is not modified.
bool GetObject(const nlohmann::json& object, const char* key, const nlohmann::json*& out, std::string* error)
{
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object())
    return Refuse(error, std::string("\"") + key + "\" is missing or not an object");
  out = &*it;
  return true;
}

// The inverse of Hex64(). Capitals, a "0x" prefix and shortened numbers are refused, so each value
// has a single accepted spelling. On a bad digit value may already hold part of the number; use it
// only after true.
bool ParseHex64(const std::string& text, uint64_t& value)
{
  if (text.size() != 16)
    return false;
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    // Each digit moves the earlier ones up by four bits: "00000000000000ff" ends as 15 * 16 + 15 =
    // 255. With exactly 16 digits no bit is shifted out.
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return true;
}

// Checksums travel as text because they use all 64 bits and may exceed kMaxExactJsonNumber. The
// zero padding gives the 16 digits that ParseHex64() insists on: 255 becomes "00000000000000ff".
std::string Hex64(uint64_t value)
{
  // Sixteen digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The "rpki" object of the provenance (docs/ostrel-db-format.md).
bool RpkiToJson(const DbRpkiFigures& rpki, nlohmann::json& doc, std::string* error)
{
  nlohmann::json files = nlohmann::json::array();
  for (const DbVrpInput& file : rpki.files) {
    for (const uint64_t value : {file.size, file.entries, file.skipped})
      if (value > kMaxExactJsonNumber)
        return Refuse(error, "provenance: a figure of VRP file " + file.name + " is above 2^53-1");
    // The reference is to the element just added and serves only for the optional keys below; the
    // next emplace_back() may move the elements.
    nlohmann::json& out = files.emplace_back(nlohmann::json{{"name", file.name},
                                                            {"kind", file.kind},
                                                            {"size", file.size},
                                                            {"xxh3", Hex64(file.checksum)},
                                                            {"entries", file.entries},
                                                            {"skipped", file.skipped}});
    // An empty text is left out instead of written as "", and RpkiFromJson() accepts the key's
    // absence.
    if (!file.generated.empty())
      out["generated"] = file.generated;
    if (!file.date.empty())
      out["date"] = file.date;
  }
  for (const uint64_t value : {rpki.ipv4Vrps, rpki.ipv6Vrps, rpki.slurmRemoved, rpki.slurmAdded})
    if (value > kMaxExactJsonNumber)
      return Refuse(error, "provenance: a VRP figure is above 2^53-1");
  // doc is touched only here, after every figure has passed, so a refusal leaves it without a
  // half-made "rpki".
  doc["rpki"] = {{"files", std::move(files)},
                 {"vrps", {{"ipv4", rpki.ipv4Vrps}, {"ipv6", rpki.ipv6Vrps}}},
                 {"slurm", {{"removed", rpki.slurmRemoved}, {"added", rpki.slurmAdded}}}};
  return true;
}

// Fills rpki as it goes, so after false it may be partly filled. FromJson() passes a member of its
// local object, which it drops on failure.
bool RpkiFromJson(const nlohmann::json& doc, DbRpkiFigures& rpki, std::string* error)
{
  const nlohmann::json* object = nullptr;
  const nlohmann::json* vrps = nullptr;
  const nlohmann::json* slurm = nullptr;
  // The order matters: each GetObject() must succeed before the pointer it sets is dereferenced by
  // the calls after it, and || stops at the first refusal.
  if (!GetObject(doc, "rpki", object, error) || !GetObject(*object, "vrps", vrps, error) ||
      !GetNumber(*vrps, "ipv4", rpki.ipv4Vrps, error) || !GetNumber(*vrps, "ipv6", rpki.ipv6Vrps, error) ||
      !GetObject(*object, "slurm", slurm, error) || !GetNumber(*slurm, "removed", rpki.slurmRemoved, error) ||
      !GetNumber(*slurm, "added", rpki.slurmAdded, error))
    return false;
  const auto files = object->find("files");
  if (files == object->end() || !files->is_array())
    return Refuse(error, "\"rpki.files\" is missing or not an array");
  for (const auto& item : *files) {
    if (!item.is_object())
      return Refuse(error, "an element of \"rpki.files\" is not an object");
    DbVrpInput file;
    std::string checksum;
    if (!GetString(item, "name", file.name, error) || !GetString(item, "kind", file.kind, error) ||
        !GetNumber(item, "size", file.size, error) || !GetString(item, "xxh3", checksum, error) ||
        !GetNumber(item, "entries", file.entries, error) || !GetNumber(item, "skipped", file.skipped, error) ||
        (item.contains("generated") && !GetString(item, "generated", file.generated, error)) ||
        (item.contains("date") && !GetString(item, "date", file.date, error)))
      return false;
    if (!ParseHex64(checksum, file.checksum))
      return Refuse(error, "\"xxh3\" of VRP file " + file.name + " is not 16 lowercase hexadecimal digits");
    rpki.files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

// An unlisted type gives a default DbSectionKind. DbFileWriter::Write() uses the result to refuse
// a section whose element size differs from its type's: 0x00040001 must have 4-byte elements,
// 0x00060001 16-byte ones.
DbSectionKind DbSectionKindOf(uint32_t type)
{
  const KindName* k = Lookup(type);
  if (k == nullptr)
    return {};
  return {true, (type >> 16) == 6 ? k->ipv6ElementSize : k->ipv4ElementSize};
}

// Gives words for messages, for unlisted types too: 0x00040001 is "ipv4 entries", 0x00000001
// "provenance" and 0x00050001 "type 0x00050001".
std::string DbSectionName(uint32_t type)
{
  const KindName* k = Lookup(type);
  if (k == nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, "type 0x%08x", type);
    return text;
  }
  const uint32_t family = type >> 16;
  if (family == 0)
    return k->name;
  // Lookup() finds rows only for families 0, 4 and 6, so what is not 4 here is 6.
  return (family == 4 ? "ipv4 " : "ipv6 ") + std::string(k->name);
}

uint64_t DbChecksum(const void* data, size_t size)
{
  return XXH3_64bits(data, size);
}

// The checksum field lies inside the range it covers, so it counts as eight zero bytes. The result
// is the same whether the field is still zero, as when DbFileWriter calls this, or already filled
// in. size must be at least kDbHeaderChecksumAt + 8, or the length of the last part wraps around.
uint64_t DbHeaderChecksum(const unsigned char* data, size_t size)
{
  // Hashing in three parts with the streaming state gives the hash of the
  // whole range with the field as zero, without copying the directory.
  // (The state's layout is private to the library: it is allocated there.)
  static constexpr unsigned char kZero[8] = {};
  // The deleter returns the state to the library on every way out. XXH3_createState() gives null
  // when memory runs out, and a fresh state must be reset before the first update.
  const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
  if (state == nullptr)
    throw std::bad_alloc();
  XXH3_64bits_reset(state.get());
  XXH3_64bits_update(state.get(), data, kDbHeaderChecksumAt);
  XXH3_64bits_update(state.get(), kZero, sizeof kZero);
  XXH3_64bits_update(state.get(), data + kDbHeaderChecksumAt + 8, size - kDbHeaderChecksumAt - 8);
  return XXH3_64bits_digest(state.get());
}

// Checks figures as it builds the document and assigns text only at the end, so a refusal leaves
// text as it was. The writer calls this before it opens the target.
bool DbProvenance::ToJson(std::string& text, std::string* error) const
{
  // The names serve only the refusal message; the dots show the nesting of the document made
  // below.
  const std::pair<const char*, uint64_t> numbers[] = {
    {"records", records}, {"skipped_lines", skippedLines}, {"prefixes.ipv4", ipv4Prefixes},
    {"prefixes.ipv6", ipv6Prefixes}, {"origin_ases", originAses}};
  for (const auto& [key, value] : numbers)
    if (value > kMaxExactJsonNumber)
      return Refuse(error, std::string("provenance figure ") + key + " is above 2^53-1");
  nlohmann::json files = nlohmann::json::array();
  for (const auto& input : inputs) {
    if (input.size > kMaxExactJsonNumber)
      return Refuse(error, "provenance: the size of input " + input.name + " is above 2^53-1");
    files.push_back({{"name", input.name}, {"size", input.size}, {"kind", input.kind}, {"xxh3", Hex64(input.checksum)}});
    if (input.partial)
      files.back()["partial"] = true;
    if (input.lastLineUnterminated)
      files.back()["lastLineUnterminated"] = true;
    // The two keys go together: FromJson() requires "dateFrom" wherever an input has "date".
    if (!input.date.empty()) {
      files.back()["date"] = input.date;
      files.back()["dateFrom"] = input.dateFrom;
    }
  }
  nlohmann::json doc = {
    {"version", 1},
    {"tool", tool},
    {"built", built},
    {"inputs", std::move(files)},
    {"figures",
     {{"records", records},
      {"skipped_lines", skippedLines},
      {"prefixes", {{"ipv4", ipv4Prefixes}, {"ipv6", ipv6Prefixes}}},
      {"origin_ases", originAses}}},
  };
  // Without MRT figures the "mrt" key is absent, not null, since FromJson() refuses a value there
  // that is not an object. The flag defaultRoutes needs no limit check and is missing from the
  // list for that reason.
  if (mrt) {
    const std::pair<const char*, uint64_t> mrtNumbers[] = {
      {"mrt.records", mrt->records}, {"mrt.rib_entries", mrt->ribEntries}, {"mrt.min_peers", mrt->minPeers},
      {"mrt.default_routes_left_out", mrt->defaultLeftOut}, {"mrt.few_peers_left_out", mrt->fewPeersLeftOut}};
    for (const auto& [key, value] : mrtNumbers)
      if (value > kMaxExactJsonNumber)
        return Refuse(error, std::string("provenance figure ") + key + " is above 2^53-1");
    doc["figures"]["mrt"] = {{"records", mrt->records},
                             {"rib_entries", mrt->ribEntries},
                             {"min_peers", mrt->minPeers},
                             {"default_routes", mrt->defaultRoutes},
                             {"default_routes_left_out", mrt->defaultLeftOut},
                             {"few_peers_left_out", mrt->fewPeersLeftOut}};
  }
  if (!date.empty())
    doc["date"] = date;
  if (rpki && !RpkiToJson(*rpki, doc, error))
    return false;
  // Compact, on one line, with UTF-8 kept as it is. Bytes that are not UTF-8, as a file name may
  // hold, become U+FFFD instead of making dump() throw, so such a name reads back changed.
  text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return true;
}

// Reads the version alone, so it also answers for a text that FromJson() refuses: {"version":2}
// gives 2. Text that does not parse, or has no valid version, gives 0, as does a version written
// as 0.
uint64_t DbProvenance::Version(std::string_view text)
{
  // The last argument turns exceptions off: a syntax error gives a discarded value, which is
  // tested before anything is looked up.
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  uint64_t version = 0;
  if (doc.is_discarded() || !doc.is_object() || !GetNumber(doc, "version", version, nullptr))
    return 0;
  return version;
}

// Decodes into a local object and moves it out at the very end, so provenance is unchanged on
// failure. Keys it does not know are ignored; an optional key may be absent, but when present it
// must have the right type.
bool DbProvenance::FromJson(std::string_view text, DbProvenance& provenance, std::string* error)
{
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return Refuse(error, "not a JSON object in UTF-8");
  uint64_t version = 0;
  if (!GetNumber(doc, "version", version, error))
    return false;
  // Tested before the other fields, so that a different version is reported as such and not as
  // some missing key.
  if (version != 1)
    return Refuse(error, "provenance version " + std::to_string(version) + " is unknown to this reader");
  DbProvenance p;
  const nlohmann::json* figures = nullptr;
  const nlohmann::json* prefixes = nullptr;
  if (doc.contains("date") && !GetString(doc, "date", p.date, error))
    return false;
  if (!GetString(doc, "tool", p.tool, error) || !GetString(doc, "built", p.built, error) ||
      !GetObject(doc, "figures", figures, error) || !GetNumber(*figures, "records", p.records, error) ||
      !GetNumber(*figures, "skipped_lines", p.skippedLines, error) ||
      !GetObject(*figures, "prefixes", prefixes, error) || !GetNumber(*prefixes, "ipv4", p.ipv4Prefixes, error) ||
      !GetNumber(*prefixes, "ipv6", p.ipv6Prefixes, error) ||
      !GetNumber(*figures, "origin_ases", p.originAses, error))
    return false;
  if (figures->contains("mrt")) {
    const nlohmann::json* mrt = nullptr;
    DbMrtFigures m;
    if (!GetObject(*figures, "mrt", mrt, error) || !GetNumber(*mrt, "records", m.records, error) ||
        !GetNumber(*mrt, "rib_entries", m.ribEntries, error) || !GetNumber(*mrt, "min_peers", m.minPeers, error) ||
        !GetBool(*mrt, "default_routes", m.defaultRoutes, error) ||
        !GetNumber(*mrt, "default_routes_left_out", m.defaultLeftOut, error) ||
        !GetNumber(*mrt, "few_peers_left_out", m.fewPeersLeftOut, error))
      return false;
    p.mrt = m;
  }
  if (doc.contains("rpki")) {
    // The optional needs a value before RpkiFromJson() can fill it through a reference; that
    // function looks up "rpki" again and refuses it if it is not an object.
    p.rpki.emplace();
    if (!RpkiFromJson(doc, *p.rpki, error))
      return false;
  }
  const auto inputs = doc.find("inputs");
  if (inputs == doc.end() || !inputs->is_array())
    return Refuse(error, "\"inputs\" is missing or not an array");
  for (const auto& item : *inputs) {
    if (!item.is_object())
      return Refuse(error, "an element of \"inputs\" is not an object");
    DbInputFile input;
    std::string checksum;
    if (!GetString(item, "name", input.name, error) || !GetNumber(item, "size", input.size, error) ||
        !GetString(item, "kind", input.kind, error) || !GetString(item, "xxh3", checksum, error))
      return false;
    if (item.contains("partial") && !GetBool(item, "partial", input.partial, error))
      return false;
    if (item.contains("lastLineUnterminated") &&
        !GetBool(item, "lastLineUnterminated", input.lastLineUnterminated, error))
      return false;
    if (item.contains("date") &&
        (!GetString(item, "date", input.date, error) || !GetString(item, "dateFrom", input.dateFrom, error)))
      return false;
    if (!ParseHex64(checksum, input.checksum))
      return Refuse(error, "\"xxh3\" of input " + input.name + " is not 16 lowercase hexadecimal digits");
    p.inputs.push_back(std::move(input));
  }
  provenance = std::move(p);
  return true;
}

// Always UTC, whatever the machine's time zone: 0 gives "1970-01-01T00:00:00Z" and 86400 gives
// "1970-01-02T00:00:00Z". The result is empty when the time cannot be broken down into a date.
std::string DbTimeText(int64_t secondsSinceEpoch)
{
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm tm{};
  char text[64];
  // strftime() returns 0 when the text does not fit, and the buffer's content is then unspecified,
  // so it must not be returned.
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
    return "";
  return text;
}

}  // namespace Ravek::Ostrel
