/*
 * Writes reports into an OutputBuffer as text or JSON: the prefix lists of ASes, RouteViews lines,
 * prefix counts by date and the figures of the tables. Lists and dumps can come from a QueryEngine
 * or from the tables at one date; both hand their rows to a shared writer (PutPrefixes,
 * PutRouteViewsLine), so the format is the same for either. Code that depends on the address
 * family is a template on the family type, run for IPv4 and for IPv6. WriteStats picks the
 * database or the coalesced form, which computes its figures before it writes them. The order of
 * the writing calls is the order of the output: the member names of the stats JSON are not sorted
 * afterwards.
 */
#include "ostrel/queries/Reports.hh"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <libRavek/RavekDecimal.hh>

#include "ostrel/inputs/AsNames.hh"
#include "ostrel/inputs/TableDate.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/JsonWriter.hh"
#include "ostrel/queries/Rpki.hh"

namespace Ravek::Ostrel {

namespace {

template <typename F>
std::string PrefixText(const typename F::Key& network, unsigned len)
{
  char buf[F::MaxPrefixText + 8];
  char* p = F::ToChars(network, buf);
  *p++ = '/';
  p = FormatDecimal(len, p);
  return std::string(buf, p);
}

// Writes text as it is, so a caller with text read from a file has to escape it first.
void PutLine(OutputBuffer& out, const std::string& text)
{
  out.Put(text);
  out.Put('\n');
}

// "label" padded to the column of the figures, as the text stats align them.
std::string Row(const std::string& label, const std::string& value, size_t column = 24)
{
  std::string row = label;
  // The size + 1 keeps at least one space before the value when a label reaches the column: with
  // column 30, a label of 28 characters gets two spaces, one of 30 still gets one.
  row.resize(std::max<size_t>(row.size() + 1, column), ' ');
  return row + value;
}

// The column of the figures in the database's stats.
constexpr size_t kDbColumn = 30;

}  // namespace

bool ParseAsArgument(std::string_view text, uint32_t& as)
{
  // The size test leaves a bare "AS" whole, so the decimal parser meets letters and not an empty
  // text. "as64500" becomes "64500".
  if (text.size() > 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'S' || text[1] == 's'))
    text.remove_prefix(2);
  return ParseDecimal(text, {.max = UINT32_MAX, .leadingZeros = true}, as);
}

// ---- prefixes ----

namespace {

// The prefixes of every AS of ases as WritePrefixes writes them, those of an
// AS from prefixesOf(as). Returns whether every AS had one.
template <typename PrefixesOf>
bool PutPrefixes(std::span<const uint32_t> ases, const PrefixesOptions& options, OutputBuffer& out,
                 PrefixesOf&& prefixesOf)
{
  // Starts true, so an empty list of ASes returns true.
  bool all = true;
  JsonWriter<OutputBuffer> json(out, JsonLayout::Lines);
  // Opened before the first AS, so that an empty list of ASes still gives a JSON array.
  if (options.json)
    json.BeginArray();
  for (uint32_t as : ases) {
    // The whole list of the AS is gathered before any of it is written, because "count" stands
    // before "prefixes" in the JSON object.
    const std::vector<std::string> prefixes = prefixesOf(as);
    // An AS without prefixes does not end the loop. JSON still gets its object, with count 0 and
    // an empty array; text gets no line for it, so there the return value is the one sign of it.
    all &= !prefixes.empty();
    if (options.json) {
      json.BeginObject();
      json.Key("as");
      json.Unsigned(as);
      json.Key("count");
      json.Unsigned(prefixes.size());
      json.Key("prefixes");
      json.BeginArray();
      // A prefix text holds nothing but digits, hex letters, '.', ':' and '/', none of which needs
      // escaping in JSON.
      for (const auto& p : prefixes)
        json.PlainString(p);
      json.EndArray();
      json.EndObject();
      continue;
    }
    // Made once per AS and put before each of its prefixes. The number is written bare: AS 64500
    // gives "64500", a tab and the prefix.
    const std::string asText = std::to_string(as) + "\t";
    for (const auto& p : prefixes) {
      if (options.withAs)
        out.Put(asText);
      PutLine(out, p);
    }
  }
  if (options.json) {
    json.EndArray();
    out.Put('\n');
  }
  return all;
}

}  // namespace

bool WritePrefixes(const QueryEngine& engine, std::span<const uint32_t> ases, const PrefixesOptions& options,
                   OutputBuffer& out)
{
  // Both families go into one list, IPv4 first, so the JSON "count" is their sum. From the
  // coalesced files the IPv6 part is empty and adds nothing.
  return PutPrefixes(ases, options, out, [&](uint32_t as) {
    std::vector<std::string> prefixes;
    for (const auto& p : engine.PrefixesOf<Ipv4Family>(as, options.coalesced))
      prefixes.push_back(PrefixText<Ipv4Family>(p.network, p.length));
    for (const auto& p : engine.PrefixesOf<Ipv6Family>(as, options.coalesced))
      prefixes.push_back(PrefixText<Ipv6Family>(p.network, p.length));
    return prefixes;
  });
}

bool WritePrefixes(const DatedTables& at, std::span<const uint32_t> ases, const PrefixesOptions& options,
                   OutputBuffer& out)
{
  // One walk over the tables per AS: a command asks for a few.
  return PutPrefixes(ases, options, out, [&](uint32_t as) {
    std::vector<std::string> prefixes;
    // The pointer argument is there for its type alone: F is deduced from it and the null value is
    // never read. This lets one body serve both families.
    const auto take = [&]<typename F>(F*) {
      at.ForEach<F>([&](const typename F::Key& network, unsigned length, std::span<const uint32_t> origins) {
        // The binary search needs the origins of a prefix in ascending order; in an unsorted set
        // it could miss the AS. A prefix with several origins is listed for each of them that is
        // asked about.
        if (std::binary_search(origins.begin(), origins.end(), as))
          prefixes.push_back(PrefixText<F>(network, length));
      });
    };
    take(static_cast<Ipv4Family*>(nullptr));
    take(static_cast<Ipv6Family*>(nullptr));
    return prefixes;
  });
}

// ---- dump ----

namespace {

// One line of RouteViews text.
template <typename F>
void PutRouteViewsLine(OutputBuffer& out, const typename F::Key& network, unsigned length,
                       std::span<const uint32_t> origins)
{
  // After the address come a tab, at most three digits of length (128) and another tab, 5 of the 8
  // extra bytes. The bytes count as written only from Commit, which therefore has to come before
  // the next Put or Reserve.
  char* p = out.Reserve(F::MaxAddressText + 8);
  p = F::ToChars(network, p);
  *p++ = '\t';
  p = FormatDecimal(length, p);
  *p++ = '\t';
  out.Commit(p);
  if (origins.empty())
    out.Put('-');
  for (size_t k = 0; k < origins.size(); ++k) {
    // Room is reserved for one origin at a time, so the size of an origin set has no bound here:
    // '_' and at most ten digits take 11 of the 21 bytes. The origins 64500 and 64501 come out as
    // "64500_64501".
    p = out.Reserve(21);
    if (k != 0)
      *p++ = '_';
    out.Commit(FormatDecimal(origins[k], p));
  }
  out.Put('\n');
}

template <typename F>
uint64_t DumpFamily(const QueryEngine& engine, OutputBuffer& out)
{
  // The coalesced files hold no IPv6, so that family ends here with no lines.
  if (!engine.HoldsFamily(F::Bits == 32 ? 4 : 6))
    return 0;
  const AnnouncedRoutesView<F>& routes = engine.Tables<F>().routes;
  for (uint32_t i : routes.Entries())
    PutRouteViewsLine<F>(out, routes.Network(i), routes.Length(i), routes.Origins(i));
  return routes.Size();
}

template <typename F>
uint64_t DumpFamilyAt(const DatedTables& at, OutputBuffer& out)
{
  // Counted in the visitor, next to the write, so the result is the number of lines put out for
  // this family.
  uint64_t lines = 0;
  at.ForEach<F>([&](const typename F::Key& network, unsigned length, std::span<const uint32_t> origins) {
    PutRouteViewsLine<F>(out, network, length, origins);
    ++lines;
  });
  return lines;
}

}  // namespace

uint64_t WriteRouteViews(const DatedTables& at, OutputBuffer& out)
{
  return DumpFamilyAt<Ipv4Family>(at, out) + DumpFamilyAt<Ipv6Family>(at, out);
}

uint64_t WriteRouteViews(const QueryEngine& engine, OutputBuffer& out)
{
  return DumpFamily<Ipv4Family>(engine, out) + DumpFamily<Ipv6Family>(engine, out);
}

// ---- dates ----

void WriteDates(std::span<const DatePrefixCounts> dates, bool json, OutputBuffer& out)
{
  // The index of a key is the index into prefixes: 0 for IPv4, 1 for IPv6.
  static constexpr std::string_view kKeys[2] = {"ipv4", "ipv6"};
  for (const DatePrefixCounts& date : dates) {
    if (json) {
      // A new writer for each date makes every line a JSON object of its own, with no array around
      // them, so the output can be read line by line.
      JsonWriter<OutputBuffer> writer(out, JsonLayout::Spaced);
      writer.BeginObject();
      writer.Key("date");
      writer.PlainString(DateText(date.date));
      for (unsigned fi = 0; fi < 2; ++fi) {
        writer.Key(kKeys[fi]);
        // Asks whether there is a count, not whether it is above zero: a table with no prefixes
        // gives 0, a missing table null.
        if (date.prefixes[fi])
          writer.Unsigned(*date.prefixes[fi]);
        else
          writer.Null();
      }
      writer.EndObject();
    } else {
      out.Put(DateText(date.date));
      for (unsigned fi = 0; fi < 2; ++fi) {
        out.Put('\t');
        out.Put(date.prefixes[fi] ? std::to_string(*date.prefixes[fi]) : std::string("-"));
      }
    }
    out.Put('\n');
  }
}

// ---- stats ----

namespace {

// The JSON of the stats has its members in the byte order of their names
// (as it always had): the members below are written in that order.

// Members of whole numbers, in the order given.
void Figures(JsonWriter<OutputBuffer>& json, std::initializer_list<std::pair<std::string_view, uint64_t>> figures)
{
  for (const auto& [name, value] : figures) {
    json.Key(name);
    json.Unsigned(value);
  }
}

// The member key, the counts per mask length: an object of "LENGTH":
// count for the lengths that have prefixes, in the byte order of the
// lengths' decimal text ("10" before "8").
void PerLengthJson(JsonWriter<OutputBuffer>& json, std::string_view key, std::span<const uint64_t> perLength)
{
  std::vector<std::pair<std::string, uint64_t>> counts;
  for (size_t len = 0; len < perLength.size(); ++len)
    if (perLength[len] != 0)
      counts.emplace_back(std::to_string(len), perLength[len]);
  // Sorts by the text, since the pairs compare their strings first and no length occurs twice.
  // Lengths 8, 10 and 24 come out as "10", "24", "8".
  std::sort(counts.begin(), counts.end());
  json.Key(key);
  json.BeginObject();
  // The key is a view of the string inside counts, which lives until after the call.
  for (const auto& [len, count] : counts)
    Figures(json, {{len, count}});
  json.EndObject();
}

// The figures are written in several calls because the object of mask lengths belongs between
// "prefixes" and "prefixesWithoutOrigin" in byte order. The covered figure is left out for IPv6,
// where it counts /64 blocks and the name "addressesCovered" would be false.
template <typename F>
void FamilyJson(JsonWriter<OutputBuffer>& json, std::string_view key, const QueryFamilyFigures& f)
{
  json.Key(key);
  json.BeginObject();
  if constexpr (F::Bits == 32)
    Figures(json, {{"addressesCovered", f.covered}});
  Figures(json, {{"multiOriginPrefixes", f.multiOriginPrefixes},
                 {"originASes", f.originAses},
                 {"originSets", f.originSets},
                 {"prefixes", f.prefixes}});
  PerLengthJson(json, "prefixesPerMaskLength", f.perLength);
  Figures(json, {{"prefixesWithoutOrigin", f.prefixesWithoutOrigin}});
  json.EndObject();
}

// The rows follow an order for reading, not the byte order of the JSON. Mask lengths without
// prefixes get no row, and IPv6 gets no covered row, as its figure is not in addresses.
template <typename F>
void FamilyText(OutputBuffer& out, const char* name, const QueryFamilyFigures& f)
{
  const std::string n = name;
  PutLine(out, Row(n + " prefixes", std::to_string(f.prefixes), kDbColumn));
  for (size_t len = 0; len < f.perLength.size(); ++len)
    if (f.perLength[len] != 0)
      PutLine(out, Row("  /" + std::to_string(len), std::to_string(f.perLength[len]), kDbColumn));
  PutLine(out, Row(n + " origin ASes", std::to_string(f.originAses), kDbColumn));
  PutLine(out, Row(n + " origin sets", std::to_string(f.originSets), kDbColumn));
  PutLine(out, Row(n + " multi-origin prefixes", std::to_string(f.multiOriginPrefixes), kDbColumn));
  PutLine(out, Row(n + " prefixes without origin", std::to_string(f.prefixesWithoutOrigin), kDbColumn));
  if constexpr (F::Bits == 32)
    PutLine(out, Row(n + " addresses covered", std::to_string(f.covered), kDbColumn));
}

std::string Hex64(uint64_t v)
{
  // Sixteen hex digits and the terminator. The zero padding keeps the width fixed: 255 gives
  // "00000000000000ff".
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

// An input; its marks (DescribeInputMarks) present only when set, so
// that an input without them is as it always was.
void InputJson(JsonWriter<OutputBuffer>& json, const DbInputFile& in)
{
  json.BeginObject();
  // date and dateFrom go together: an input without a date has neither member, rather than empty
  // ones.
  if (!in.date.empty()) {
    json.Key("date");
    json.String(in.date);
    json.Key("dateFrom");
    json.String(in.dateFrom);
  }
  json.Key("kind");
  json.String(in.kind);
  if (in.lastLineUnterminated) {
    json.Key("lastLineUnterminated");
    json.Bool(true);
  }
  json.Key("name");
  json.String(in.name);
  if (in.partial) {
    json.Key("partial");
    json.Bool(true);
  }
  Figures(json, {{"size", in.size}});
  json.Key("xxh3");
  // Given as hex text and not as a number, because many JSON readers hold numbers as doubles,
  // which are exact only up to 2^53.
  json.String(Hex64(in.checksum));
  json.EndObject();
}

void MrtJson(JsonWriter<OutputBuffer>& json, const DbMrtFigures& m)
{
  json.Key("mrt");
  json.BeginObject();
  json.Key("defaultRoutes");
  json.Bool(m.defaultRoutes);
  Figures(json, {{"defaultRoutesLeftOut", m.defaultLeftOut},
                 {"fewPeersLeftOut", m.fewPeersLeftOut},
                 {"minPeers", m.minPeers},
                 {"records", m.records},
                 {"ribEntries", m.ribEntries}});
  json.EndObject();
}

void ProvenanceJson(JsonWriter<OutputBuffer>& json, const DbProvenance& prov)
{
  json.Key("provenance");
  json.BeginObject();
  json.Key("built");
  json.String(prov.built);
  if (!prov.date.empty()) {
    json.Key("date");
    json.String(prov.date);
  }
  json.Key("inputs");
  json.BeginArray();
  for (const auto& in : prov.inputs)
    InputJson(json, in);
  json.EndArray();
  // Without MRT figures the member is absent, not null.
  if (prov.mrt)
    MrtJson(json, *prov.mrt);
  Figures(json, {{"originASes", prov.originAses}, {"records", prov.records}, {"skippedLines", prov.skippedLines}});
  json.Key("tool");
  json.String(prov.tool);
  json.EndObject();
}

// Both left-out counts get a row even when they are 0, unlike in DescribeMrtFigures, which drops
// the part on prefixes under the minimum of peers then.
void MrtText(OutputBuffer& out, const DbMrtFigures& m)
{
  PutLine(out, Row("MRT records", std::to_string(m.records), kDbColumn));
  PutLine(out, Row("MRT RIB entries", std::to_string(m.ribEntries), kDbColumn));
  PutLine(out, Row("MRT minimum peers", std::to_string(m.minPeers), kDbColumn));
  PutLine(out, Row("MRT default routes", m.defaultRoutes ? "kept" : "left out", kDbColumn));
  PutLine(out, Row("MRT default routes left out", std::to_string(m.defaultLeftOut), kDbColumn));
  PutLine(out, Row("MRT prefixes under min peers", std::to_string(m.fewPeersLeftOut), kDbColumn));
}

// Dereferences the engine's database without a test, so the source must be a database; WriteStats
// checks that before calling. Figures reads the whole table of each family, which is most of the
// cost here.
void DatabaseStats(const QueryEngine& engine, bool json, OutputBuffer& out)
{
  const DbFile& file = engine.GetDatabase()->File();
  DbProvenance prov;
  std::string why;
  // A provenance that cannot be read does not end the report: the figures are still written, and
  // why takes the place of the provenance. prov is used only where haveProvenance is true.
  const bool haveProvenance = file.Provenance(prov, &why);
  const auto v4 = engine.Figures<Ipv4Family>();
  const auto v6 = engine.Figures<Ipv6Family>();
  if (json) {
    JsonWriter<OutputBuffer> j(out, JsonLayout::Lines);
    j.BeginObject();
    Figures(j, {{"bytes", file.Size()}});
    if (haveProvenance && !prov.date.empty()) {
      j.Key("date");
      j.String(prov.date);
    }
    // front() and back() need at least one date, so this relies on HasHistory() being false for an
    // empty history. "first" and "last" are the two ends of the list and so rest on its ascending
    // order.
    if (const Database& db = *engine.GetDatabase(); db.HasHistory()) {
      const auto dates = db.History().dates;
      j.Key("dates");
      j.BeginObject();
      Figures(j, {{"count", dates.size()}});
      j.Key("first");
      j.String(DateText(dates.front().date));
      j.Key("last");
      j.String(DateText(dates.back().date));
      j.EndObject();
    }
    j.Key("file");
    j.String(file.Name());
    FamilyJson<Ipv4Family>(j, "ipv4", v4);
    FamilyJson<Ipv6Family>(j, "ipv6", v6);
    if (haveProvenance) {
      ProvenanceJson(j, prov);
    } else {
      // The null keeps the member present for readers that look it up, and the reason goes into a
      // member of its own.
      j.Key("provenance");
      j.Null();
      j.Key("provenanceError");
      j.String(why);
    }
    if (engine.GetDatabase()->HasVrps())
      RpkiStatsJson(j, *engine.GetDatabase());
    j.Key("source");
    j.String("database");
    j.Key("version");
    // A string, because as a JSON number a minor version would lose its trailing zero: 1.10 would
    // read as 1.1.
    j.String(std::to_string(file.MajorVersion()) + "." + std::to_string(file.MinorVersion()));
    j.EndObject();
    out.Put('\n');
    return;
  }
  std::string text;
  // The lambda returns a copy of text, not a reference. That matters where one expression calls it
  // several times, as the input row does: each call clears the shared buffer, but the earlier
  // results stay whole.
  const auto escaped = [&](std::string_view s) {
    text.clear();
    AppendEscapedText(text, s);
    return text;
  };
  PutLine(out, Row("database", escaped(file.Name()), kDbColumn));
  PutLine(out, Row("format version", std::to_string(file.MajorVersion()) + "." + std::to_string(file.MinorVersion()), kDbColumn));
  PutLine(out, Row("bytes", std::to_string(file.Size()), kDbColumn));
  if (haveProvenance) {
    PutLine(out, Row("tool", escaped(prov.tool), kDbColumn));
    PutLine(out, Row("built", escaped(prov.built), kDbColumn));
    if (!prov.date.empty())
      PutLine(out, Row("date", escaped(prov.date), kDbColumn));
    if (const Database& db = *engine.GetDatabase(); db.HasHistory()) {
      const auto dates = db.History().dates;
      PutLine(out, Row("dates", std::to_string(dates.size()) + " (" + DateText(dates.front().date) + " to " +
                                  DateText(dates.back().date) + ")",
                       kDbColumn));
    }
    for (const auto& in : prov.inputs) {
      // marks and date are empty when the input has none, and the row then ends after the
      // checksum. The marks need no escaping, as they are fixed wording from DescribeInputMarks.
      const std::string marks = DescribeInputMarks(in);
      const std::string date = in.date.empty() ? "" : "  date " + escaped(in.date) + " (" + escaped(in.dateFrom) + ")";
      PutLine(out, Row("input", escaped(in.name) + "  " + std::to_string(in.size) + " bytes  " + escaped(in.kind) +
                                  "  xxh3 " + Hex64(in.checksum) + date + (marks.empty() ? "" : "  (" + marks + ")"),
                       kDbColumn));
    }
    PutLine(out, Row("records", std::to_string(prov.records), kDbColumn));
    PutLine(out, Row("skipped lines", std::to_string(prov.skippedLines), kDbColumn));
    PutLine(out, Row("origin ASes", std::to_string(prov.originAses), kDbColumn));
    if (prov.mrt)
      MrtText(out, *prov.mrt);
  } else {
    PutLine(out, Row("provenance", "unreadable: " + escaped(why), kDbColumn));
  }
  FamilyText<Ipv4Family>(out, "ipv4", v4);
  FamilyText<Ipv6Family>(out, "ipv6", v6);
  // The rows get the provenance only if it was read; a null pointer stands for an unreadable one.
  if (engine.GetDatabase()->HasVrps())
    for (const auto& [label, value] : RpkiStatsRows(*engine.GetDatabase(), haveProvenance ? &prov : nullptr))
      PutLine(out, Row(label, value, kDbColumn));
}

void CoalescedStats(const QueryEngine& engine, bool json, OutputBuffer& out)
{
  const auto f = engine.Figures<Ipv4Family>();
  // Capped at 4294967295, the largest 32-bit value. A table that covers all of IPv4 has 4294967296
  // addresses and is reported as one less; the database's stats write their figure without this
  // cap.
  const uint64_t covered = std::min<uint64_t>(f.covered, 0xffffffffu);
  const std::string source = "the coalesced IPv4 table of " + engine.SourceName() + ", not the prefixes as announced";
  if (json) {
    JsonWriter<OutputBuffer> j(out, JsonLayout::Lines);
    j.BeginObject();
    Figures(j, {{"addressesCovered", covered}, {"entries", f.prefixes}});
    PerLengthJson(j, "entriesPerMaskLength", f.perLength);
    Figures(j, {{"entriesWithoutOrigin", f.prefixesWithoutOrigin}});
    j.Key("file");
    j.String(engine.SourceName());
    Figures(j, {{"multiOriginEntries", f.multiOriginPrefixes}, {"originASes", f.originAses}});
    j.Key("source");
    j.String("coalesced");
    j.EndObject();
    out.Put('\n');
    return;
  }
  std::string escaped;
  // The sentence contains the source's name, so it is escaped as a whole before it goes out as
  // text.
  AppendEscapedText(escaped, source);
  PutLine(out, Row("source", escaped));
  PutLine(out, Row("entries", std::to_string(f.prefixes)));
  for (size_t len = 0; len < f.perLength.size(); ++len)
    if (f.perLength[len] != 0)
      PutLine(out, Row("  /" + std::to_string(len), std::to_string(f.perLength[len]), 23));
  PutLine(out, Row("origin ASes", std::to_string(f.originAses)));
  PutLine(out, Row("multi-origin entries", std::to_string(f.multiOriginPrefixes)));
  PutLine(out, Row("entries without origin", std::to_string(f.prefixesWithoutOrigin)));
  PutLine(out, Row("addresses covered", std::to_string(covered)));
}

}  // namespace

std::string DescribeInputMarks(const DbInputFile& input)
{
  std::string text;
  if (input.partial)
    text = "partial: cut, only what was read before the cut is in the database";
  // The separator is added only after a first mark. The std::string is needed because + cannot
  // join two character literals.
  if (input.lastLineUnterminated)
    text += (text.empty() ? "" : "; ") + std::string("the last line has no newline: the file may be cut");
  return text;
}

std::string DescribeMrtFigures(const DbMrtFigures& mrt)
{
  std::string text = std::to_string(mrt.records) + " records, " + std::to_string(mrt.ribEntries) +
                     " RIB entries, at least " + std::to_string(mrt.minPeers) +
                     (mrt.minPeers == 1 ? " peer, " : " peers, ");
  // The count of default routes left out is shown even when it is 0, while the part on prefixes
  // below the minimum of peers appears only above 0.
  text += mrt.defaultRoutes ? "default routes kept" : "default routes left out (" + std::to_string(mrt.defaultLeftOut) + ")";
  if (mrt.fewPeersLeftOut > 0)
    text += ", " + std::to_string(mrt.fewPeersLeftOut) + (mrt.fewPeersLeftOut == 1 ? " prefix" : " prefixes") +
            " under " + std::to_string(mrt.minPeers) + " peers left out";
  return text;
}

void WriteStats(const QueryEngine& engine, bool json, OutputBuffer& out)
{
  // The pointer test guards the dereferences in DatabaseStats. Every other source goes to the
  // coalesced form, an engine with nothing opened included.
  if (engine.Source() == QuerySource::Database && engine.GetDatabase() != nullptr)
    DatabaseStats(engine, json, out);
  else
    CoalescedStats(engine, json, out);
}

}  // namespace Ravek::Ostrel
