/*
 * Checks the announced routes of a database against its VRP records, and either writes one line
 * per (prefix, origin) pair or counts the pairs by state. Both paths build a RoaIndex for one
 * family with IndexOf, then let ValidateAll walk the routes and pass each verdict to a callback.
 * The report's callback filters and formats, the one in CountRpkiStates adds to a counter. No
 * index is kept between calls, so RpkiStatsRows and RpkiStatsJson each repeat the whole walk for
 * both families.
 */
#include "ostrel/queries/Rpki.hh"

#include <cstdio>

namespace Ravek::Ostrel {

namespace {

template <typename F>
RoaIndex<F> IndexOf(const Database& db, uint64_t* damaged = nullptr)
{
  return RoaIndex<F>(DecodeVrps(db.VrpRecords<F>(), damaged));
}

// Calls visit(entry, origin, result) for every (prefix, origin) pair of
// family F, in prefix order.
template <typename F, typename Visit>
void ValidateAll(const Database& db, const RoaIndex<F>& index, Visit visit)
{
  const AnnouncedRoutesView<F>& routes = db.Family<F>().routes;
  for (uint32_t i = 0; i < routes.Size(); ++i)
    for (const uint32_t origin : routes.Origins(i))
      visit(i, origin, index.Validate(routes.Network(i), routes.Length(i), origin));
}

template <typename F>
uint64_t WriteFamily(const Database& db, const RpkiOptions& options, OutputBuffer& out)
{
  const RoaIndex<F> index = IndexOf<F>(db);
  const AnnouncedRoutesView<F>& routes = db.Family<F>().routes;
  uint64_t lines = 0;
  // The text's length is taken from end, so no terminator is needed. The longest suffix, "/128",
  // takes 5 bytes with snprintf's terminator and fits the 8 it is given.
  char prefix[F::MaxPrefixText + F::MaxAddressText + 8];
  ValidateAll<F>(db, index, [&](uint32_t i, uint32_t origin, const RoaResult& result) {
    // Both filters must match when both are set; an unset one lets every pair through. Pairs
    // dropped here are not in the returned line count.
    if ((options.asn && *options.asn != origin) || (options.state && *options.state != result.state))
      return;
    char* end = F::ToChars(routes.Network(i), prefix);
    end += std::snprintf(end, 8, "/%u", routes.Length(i));
    const std::string_view text(prefix, static_cast<size_t>(end - prefix));
    if (options.json) {
      // A new writer for each pair makes every line a JSON object of its own, with no array around
      // them.
      JsonWriter<OutputBuffer> json(out, JsonLayout::Spaced);
      json.BeginObject();
      json.Key("prefix");
      json.String(text);
      json.Key("origin");
      json.Unsigned(origin);
      json.Key("state");
      json.String(RoaStateName(result.state));
      json.Key("reason");
      if (result.reason == RoaReason::None)
        json.Null();
      else
        json.String(RoaReasonName(result.reason));
      json.EndObject();
    } else {
      out.Put(text);
      out.Put('\t');
      out.Put(std::to_string(origin));
      out.Put('\t');
      out.Put(RoaStateName(result.state));
      out.Put('\t');
      out.Put(RoaReasonName(result.reason));
    }
    out.Put('\n');
    ++lines;
  });
  return lines;
}

}  // namespace

bool ParseRoaState(std::string_view text, RoaState& state)
{
  // Comparing with RoaStateName keeps the words accepted here the same as those the report prints.
  // On false, state is left as it was.
  for (const RoaState s : {RoaState::Valid, RoaState::Invalid, RoaState::NotFound})
    if (text == RoaStateName(s)) {
      state = s;
      return true;
    }
  return false;
}

uint64_t WriteRpkiReport(const Database& db, const RpkiOptions& options, OutputBuffer& out)
{
  return WriteFamily<Ipv4Family>(db, options, out) + WriteFamily<Ipv6Family>(db, options, out);
}

template <typename F>
RpkiCounts CountRpkiStates(const Database& db)
{
  RpkiCounts counts;
  const RoaIndex<F> index = IndexOf<F>(db, &counts.damaged);
  // This is the number of stored records before decoding, so damaged ones are included in vrps as
  // well as counted in damaged.
  counts.vrps = db.VrpRecords<F>().size();
  ValidateAll<F>(db, index, [&counts](uint32_t, uint32_t, const RoaResult& result) {
    // The three counters have one type, so the conditional yields the chosen counter itself and
    // the increment lands in it.
    ++(result.state == RoaState::Valid ? counts.valid : result.state == RoaState::Invalid ? counts.invalid : counts.notFound);
  });
  return counts;
}

// The template's body is in this source file, so other sources can link only against the families
// instantiated here.
template RpkiCounts CountRpkiStates<Ipv4Family>(const Database&);
template RpkiCounts CountRpkiStates<Ipv6Family>(const Database&);

std::vector<std::pair<std::string, std::string>> RpkiStatsRows(const Database& db, const DbProvenance* provenance)
{
  std::vector<std::pair<std::string, std::string>> rows;
  if (provenance != nullptr && provenance->rpki) {
    for (const DbVrpInput& file : provenance->rpki->files) {
      // Sixteen zero-padded hex digits and the terminator: a checksum of 255 prints as
      // 00000000000000ff.
      char hash[17];
      std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(file.checksum));
      std::string text;
      AppendEscapedText(text, file.name);
      text += "  " + std::to_string(file.size) + " bytes  " + file.kind + "  xxh3 " + hash + "  " +
              std::to_string(file.entries) + " entries";
      if (file.skipped > 0)
        text += ", " + std::to_string(file.skipped) + " skipped";
      if (!file.date.empty())
        text += "  date " + file.date;
      rows.emplace_back("vrp file", text);
    }
  }
  const auto family = [&rows](const char* name, const RpkiCounts& c) {
    const std::string prefix = name;
    rows.emplace_back(prefix + " VRPs", std::to_string(c.vrps));
    if (c.damaged > 0)
      rows.emplace_back(prefix + " damaged VRPs", std::to_string(c.damaged));
    rows.emplace_back(prefix + " rpki valid", std::to_string(c.valid));
    rows.emplace_back(prefix + " rpki invalid", std::to_string(c.invalid));
    rows.emplace_back(prefix + " rpki not-found", std::to_string(c.notFound));
  };
  family("ipv4", CountRpkiStates<Ipv4Family>(db));
  family("ipv6", CountRpkiStates<Ipv6Family>(db));
  return rows;
}

void RpkiStatsJson(JsonWriter<OutputBuffer>& json, const Database& db)
{
  // Writes a key first, so the caller must have an object open in json.
  json.Key("rpki");
  json.BeginObject();
  const auto family = [&json](const char* name, const RpkiCounts& c) {
    json.Key(name);
    json.BeginObject();
    // The keys stand in alphabetical order. damagedVrps is written even when it is zero, while the
    // text rows leave it out then.
    for (const auto& [key, value] : {std::pair{"damagedVrps", c.damaged}, std::pair{"invalid", c.invalid},
                                     std::pair{"notFound", c.notFound}, std::pair{"valid", c.valid},
                                     std::pair{"vrps", c.vrps}}) {
      json.Key(key);
      json.Unsigned(value);
    }
    json.EndObject();
  };
  family("ipv4", CountRpkiStates<Ipv4Family>(db));
  family("ipv6", CountRpkiStates<Ipv6Family>(db));
  json.EndObject();
}

}  // namespace Ravek::Ostrel
