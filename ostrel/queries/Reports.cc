#include "ostrel/queries/Reports.hh"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <libRavek/RavekDecimal.hh>

#include "ostrel/inputs/AsNames.hh"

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

void PutLine(OutputBuffer& out, const std::string& text)
{
  out.Put(text);
  out.Put('\n');
}

// "label" padded to the column of the figures, as the text stats align them.
std::string Row(const std::string& label, const std::string& value, size_t column = 24)
{
  std::string row = label;
  row.resize(std::max<size_t>(row.size() + 1, column), ' ');
  return row + value;
}

// The column of the figures in the database's stats.
constexpr size_t kDbColumn = 30;

}  // namespace

bool ParseAsArgument(std::string_view text, uint32_t& as)
{
  if (text.size() > 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'S' || text[1] == 's'))
    text.remove_prefix(2);
  return ParseDecimal(text, {.max = UINT32_MAX, .leadingZeros = true}, as);
}

std::string DumpJson(const nlohmann::json& j, int indent)
{
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- prefixes ----

bool WritePrefixes(const QueryEngine& engine, std::span<const uint32_t> ases, const PrefixesOptions& options,
                   OutputBuffer& out)
{
  bool all = true;
  nlohmann::json list = nlohmann::json::array();
  for (uint32_t as : ases) {
    std::vector<std::string> prefixes;
    for (const auto& p : engine.PrefixesOf<Ipv4Family>(as, options.coalesced))
      prefixes.push_back(PrefixText<Ipv4Family>(p.network, p.length));
    for (const auto& p : engine.PrefixesOf<Ipv6Family>(as, options.coalesced))
      prefixes.push_back(PrefixText<Ipv6Family>(p.network, p.length));
    all &= !prefixes.empty();
    if (options.json) {
      list.push_back({{"as", as}, {"count", prefixes.size()}, {"prefixes", prefixes}});
      continue;
    }
    const std::string asText = std::to_string(as) + "\t";
    for (const auto& p : prefixes) {
      if (options.withAs)
        out.Put(asText);
      PutLine(out, p);
    }
  }
  if (options.json)
    PutLine(out, DumpJson(list, 2));
  return all;
}

// ---- dump ----

namespace {

template <typename F>
uint64_t DumpFamily(const QueryEngine& engine, OutputBuffer& out)
{
  if (!engine.HoldsFamily(F::Bits == 32 ? 4 : 6))
    return 0;
  const AnnouncedRoutesView<F>& routes = engine.Tables<F>().routes;
  for (uint32_t i : routes.Entries()) {
    char* p = out.Reserve(F::MaxAddressText + 8);
    p = F::ToChars(routes.Network(i), p);
    *p++ = '\t';
    p = FormatDecimal(routes.Length(i), p);
    *p++ = '\t';
    out.Commit(p);
    const auto origins = routes.Origins(i);
    if (origins.empty())
      out.Put('-');
    for (size_t k = 0; k < origins.size(); ++k) {
      p = out.Reserve(21);
      if (k != 0)
        *p++ = '_';
      out.Commit(FormatDecimal(origins[k], p));
    }
    out.Put('\n');
  }
  return routes.Size();
}

}  // namespace

uint64_t WriteRouteViews(const QueryEngine& engine, OutputBuffer& out)
{
  return DumpFamily<Ipv4Family>(engine, out) + DumpFamily<Ipv6Family>(engine, out);
}

// ---- stats ----

namespace {

template <typename F>
nlohmann::json FamilyJson(const QueryFamilyFigures& f)
{
  nlohmann::json perLength = nlohmann::json::object();
  for (size_t len = 0; len < f.perLength.size(); ++len)
    if (f.perLength[len] != 0)
      perLength[std::to_string(len)] = f.perLength[len];
  nlohmann::json j = {{"prefixes", f.prefixes},
                      {"prefixesPerMaskLength", perLength},
                      {"originASes", f.originAses},
                      {"originSets", f.originSets},
                      {"multiOriginPrefixes", f.multiOriginPrefixes},
                      {"prefixesWithoutOrigin", f.prefixesWithoutOrigin}};
  if constexpr (F::Bits == 32)
    j["addressesCovered"] = f.covered;
  return j;
}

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
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

// The marks of an input (DescribeInputMarks), present only when set, so
// that an input without them is as it always was.
void AddInputMarks(nlohmann::json& input, const DbInputFile& in)
{
  if (in.partial)
    input["partial"] = true;
  if (in.lastLineUnterminated)
    input["lastLineUnterminated"] = true;
}

nlohmann::json MrtJson(const DbMrtFigures& m)
{
  return {{"records", m.records},
          {"ribEntries", m.ribEntries},
          {"minPeers", m.minPeers},
          {"defaultRoutes", m.defaultRoutes},
          {"defaultRoutesLeftOut", m.defaultLeftOut},
          {"fewPeersLeftOut", m.fewPeersLeftOut}};
}

void MrtText(OutputBuffer& out, const DbMrtFigures& m)
{
  PutLine(out, Row("MRT records", std::to_string(m.records), kDbColumn));
  PutLine(out, Row("MRT RIB entries", std::to_string(m.ribEntries), kDbColumn));
  PutLine(out, Row("MRT minimum peers", std::to_string(m.minPeers), kDbColumn));
  PutLine(out, Row("MRT default routes", m.defaultRoutes ? "kept" : "left out", kDbColumn));
  PutLine(out, Row("MRT default routes left out", std::to_string(m.defaultLeftOut), kDbColumn));
  PutLine(out, Row("MRT prefixes under min peers", std::to_string(m.fewPeersLeftOut), kDbColumn));
}

void DatabaseStats(const QueryEngine& engine, bool json, OutputBuffer& out)
{
  const DbFile& file = engine.GetDatabase()->File();
  DbProvenance prov;
  std::string why;
  const bool haveProvenance = file.Provenance(prov, &why);
  const auto v4 = engine.Figures<Ipv4Family>();
  const auto v6 = engine.Figures<Ipv6Family>();
  if (json) {
    nlohmann::json j = {{"source", "database"},
                        {"file", file.Name()},
                        {"version", std::to_string(file.MajorVersion()) + "." + std::to_string(file.MinorVersion())},
                        {"bytes", file.Size()}};
    if (haveProvenance) {
      nlohmann::json inputs = nlohmann::json::array();
      for (const auto& in : prov.inputs) {
        inputs.push_back({{"name", in.name}, {"size", in.size}, {"kind", in.kind}, {"xxh3", Hex64(in.checksum)}});
        AddInputMarks(inputs.back(), in);
      }
      j["provenance"] = {{"tool", prov.tool},        {"built", prov.built},
                         {"inputs", inputs},         {"records", prov.records},
                         {"skippedLines", prov.skippedLines}, {"originASes", prov.originAses}};
      if (prov.mrt)
        j["provenance"]["mrt"] = MrtJson(*prov.mrt);
    } else {
      j["provenance"] = nullptr;
      j["provenanceError"] = why;
    }
    j["ipv4"] = FamilyJson<Ipv4Family>(v4);
    j["ipv6"] = FamilyJson<Ipv6Family>(v6);
    PutLine(out, DumpJson(j, 2));
    return;
  }
  std::string text;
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
    for (const auto& in : prov.inputs) {
      const std::string marks = DescribeInputMarks(in);
      PutLine(out, Row("input", escaped(in.name) + "  " + std::to_string(in.size) + " bytes  " + escaped(in.kind) +
                                  "  xxh3 " + Hex64(in.checksum) + (marks.empty() ? "" : "  (" + marks + ")"),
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
}

void CoalescedStats(const QueryEngine& engine, bool json, OutputBuffer& out)
{
  const auto f = engine.Figures<Ipv4Family>();
  const uint64_t covered = std::min<uint64_t>(f.covered, 0xffffffffu);
  const std::string source = "the coalesced IPv4 table of " + engine.SourceName() + ", not the prefixes as announced";
  if (json) {
    nlohmann::json perLength = nlohmann::json::object();
    for (size_t len = 0; len < f.perLength.size(); ++len)
      if (f.perLength[len] != 0)
        perLength[std::to_string(len)] = f.perLength[len];
    PutLine(out, DumpJson(nlohmann::json{{"source", "coalesced"},
                                         {"file", engine.SourceName()},
                                         {"entries", f.prefixes},
                                         {"entriesPerMaskLength", perLength},
                                         {"originASes", f.originAses},
                                         {"multiOriginEntries", f.multiOriginPrefixes},
                                         {"entriesWithoutOrigin", f.prefixesWithoutOrigin},
                                         {"addressesCovered", covered}},
                                2));
    return;
  }
  std::string escaped;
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
  if (input.lastLineUnterminated)
    text += (text.empty() ? "" : "; ") + std::string("the last line has no newline: the file may be cut");
  return text;
}

std::string DescribeMrtFigures(const DbMrtFigures& mrt)
{
  std::string text = std::to_string(mrt.records) + " records, " + std::to_string(mrt.ribEntries) +
                     " RIB entries, at least " + std::to_string(mrt.minPeers) +
                     (mrt.minPeers == 1 ? " peer, " : " peers, ");
  text += mrt.defaultRoutes ? "default routes kept" : "default routes left out (" + std::to_string(mrt.defaultLeftOut) + ")";
  if (mrt.fewPeersLeftOut > 0)
    text += ", " + std::to_string(mrt.fewPeersLeftOut) + (mrt.fewPeersLeftOut == 1 ? " prefix" : " prefixes") +
            " under " + std::to_string(mrt.minPeers) + " peers left out";
  return text;
}

void WriteStats(const QueryEngine& engine, bool json, OutputBuffer& out)
{
  if (engine.Source() == QuerySource::Database && engine.GetDatabase() != nullptr)
    DatabaseStats(engine, json, out);
  else
    CoalescedStats(engine, json, out);
}

}  // namespace Ravek::Ostrel
