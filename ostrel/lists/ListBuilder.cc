/*
 * Turns a set of AS numbers into the prefix list those ASes announce, with comment lines that
 * explain it. BuildPrefixList runs one chain for each family asked for: AnnouncedPrefixes collects
 * prefixes, ListRoas pairs them with their origins when RPKI validation is on, and
 * PrefixListEntries filters them and turns the rest into ranges. The stages hand on vectors in
 * ascending order without duplicates, and the RPKI steps depend on that order. What the later
 * filters drop is gathered in a PrefixListLeftOut, from which comment lines are written last. The
 * readers of exceptions and catalogues and the option check report through a Failure and a false
 * result.
 */
#include "ostrel/lists/ListBuilder.hh"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <libRavek/RavekReadableFile.hh>

#include "libRavek/RavekCatalogueReader.hh"
#include "libRavek/RavekJsonMembers.hh"

#include "ostrel/database/DbFile.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel {

namespace {

template <typename F>
bool ParseFamilyException(std::string_view text, std::vector<PlainPrefix<F>>& out)
{
  typename F::Key network{};
  unsigned length = 0;
  if (text.find('/') != std::string_view::npos) {
    if (!F::ParsePrefix(text, network, length))
      return false;
  } else {
    if (!F::ParseAddress(text, network))
      return false;
    length = F::Bits;
  }
  out.push_back({network, static_cast<uint8_t>(length)});
  return true;
}

// The longest line of an exception file, and how much of a longer one its
// message quotes.
constexpr size_t kMaxExceptLine = 4096;
constexpr size_t kQuotedLineBytes = 80;

std::string Escaped(std::string_view s)
{
  std::string text;
  AppendEscapedText(text, s);
  return text;
}

// "AS64500 AS64501 ..." over lines of at most 72 characters, the first
// starting with "ASes:".
void AsLines(std::span<const uint32_t> ases, std::vector<std::string>& comments)
{
  if (ases.empty()) {
    comments.push_back("ASes: none");
    return;
  }
  std::string line = "ASes:";
  for (uint32_t as : ases) {
    const std::string word = "AS" + std::to_string(as);
    // "ASes:" and the indentation of a further line are both 5 characters, so a size above 5 means
    // the line already holds an AS, and no line is pushed without one. With five-digit numbers
    // each word adds 8 characters: eight give 69, a ninth would give 77 and opens a new line.
    if (line.size() + 1 + word.size() > 72 && line.size() > 5) {
      comments.push_back(line);
      line = "     ";
    }
    line += ' ';
    line += word;
  }
  comments.push_back(line);
}

// Coalesced sources get one line and nothing more, a source without a database gets none, and a
// database whose provenance cannot be read gets its name alone. The date, inputs and MRT figures
// follow only after a successful read.
void SourceLines(const QueryEngine& engine, std::vector<std::string>& comments)
{
  if (BuiltFromCoalesced(engine)) {
    comments.push_back("source: " + Escaped(engine.SourceName()) +
                       ": mkostreldb's coalesced prefixes, not the prefixes as announced");
    return;
  }
  const Database* db = engine.GetDatabase();
  if (db == nullptr)
    return;
  const DbFile& file = db->File();
  DbProvenance prov;
  if (!file.Provenance(prov)) {
    comments.push_back("source: " + Escaped(file.Name()) + " (provenance unreadable)");
    return;
  }
  comments.push_back("source: " + Escaped(file.Name()) + ", built " + Escaped(prov.built) + " by " + Escaped(prov.tool));
  if (!prov.date.empty())
    comments.push_back("table of " + Escaped(prov.date));
  for (const auto& in : prov.inputs) {
    const std::string marks = DescribeInputMarks(in);
    comments.push_back("input: " + Escaped(in.name) + (marks.empty() ? "" : " (" + marks + ")"));
  }
  if (prov.mrt)
    comments.push_back("MRT: " + DescribeMrtFigures(*prov.mrt));
}

// "/24 (IPv4) and /48 (IPv6)" for the families asked for.
std::string PerFamily(const PrefixListOptions& o, unsigned v4, unsigned v6)
{
  std::string text;
  if (o.ipv4)
    text = "/" + std::to_string(v4) + " (IPv4)";
  if (o.ipv6)
    text += (text.empty() ? "/" : " and /") + std::to_string(v6) + " (IPv6)";
  return text;
}

// The last case of the family text takes IPv6 for granted when IPv4 is off, which holds for
// options that have passed CheckPrefixListOptions.
void OptionLines(const PrefixListOptions& o, std::vector<std::string>& comments)
{
  std::string line = o.ipv4 && o.ipv6 ? "list: IPv4 and IPv6" : o.ipv4 ? "list: IPv4" : "list: IPv6";
  line += o.aggregate ? ", aggregated" : ", one entry per prefix";
  if (o.allowDefault)
    line += ", default routes allowed";
  if (o.keepSpecialPurpose)
    line += ", special-purpose prefixes kept";
  // A value counts only when its family is asked for, so an IPv6 limit adds nothing to the line of
  // an IPv4-only list. More-specifics of 0 mean none, and a maximum equal to the family's bits
  // excludes nothing, so neither default is mentioned.
  if ((o.ipv4 && o.moreSpecifics4 != 0) || (o.ipv6 && o.moreSpecifics6 != 0))
    line += ", more-specifics up to " + PerFamily(o, o.moreSpecifics4, o.moreSpecifics6);
  if ((o.ipv4 && o.maxLength4 != Ipv4Family::Bits) || (o.ipv6 && o.maxLength6 != Ipv6Family::Bits))
    line += ", announcements up to " + PerFamily(o, o.maxLength4, o.maxLength6);
  comments.push_back(line);
  if (!o.exceptions.Empty())
    comments.push_back("exceptions: " + std::to_string(o.exceptions.Size()) +
                       (o.exceptInside ? ", announcements inside one left out"
                                       : ", announcements overlapping one left out"));
}

// Whether the engine's database holds no prefix of family F.
template <typename F>
bool HoldsNoPrefixOf(const QueryEngine& engine)
{
  // A source other than the database answers false, so a family is called missing only when the
  // tables themselves show it to be empty.
  return engine.Source() == QuerySource::Database && engine.Tables<F>().routes.Size() == 0;
}

// With both families asked for, "source holds no IPv6 prefixes: the IPv6
// list accepts nothing" for a family the database holds nothing of.
void MissingFamilyLines(const QueryEngine& engine, const PrefixListOptions& o, PrefixList& list)
{
  if (!o.ipv4 || !o.ipv6)
    return;
  if (HoldsNoPrefixOf<Ipv4Family>(engine))
    list.familiesMissing.push_back(Ipv4Family::Name);
  if (HoldsNoPrefixOf<Ipv6Family>(engine))
    list.familiesMissing.push_back(Ipv6Family::Name);
  for (const std::string& family : list.familiesMissing)
    list.comments.push_back("source: " + Escaped(engine.SourceName()) + " holds no " + family + " prefixes: the " +
                            family + " list accepts nothing");
}

// Whether announced holds the family's default route.
template <typename F>
bool HoldsDefault(const std::vector<PlainPrefix<F>>& announced)
{
  return std::any_of(announced.begin(), announced.end(), [](const PlainPrefix<F>& p) { return p.length == 0; });
}

// "left out: the default route 0.0.0.0/0 (--allow-default keeps it)".
void DefaultLines(const std::vector<std::string>& defaults, std::vector<std::string>& comments)
{
  if (defaults.empty())
    return;
  std::string line = defaults.size() == 1 ? "left out: the default route " : "left out: the default routes ";
  for (size_t i = 0; i < defaults.size(); ++i)
    line += (i == 0 ? "" : " and ") + defaults[i];
  line += defaults.size() == 1 ? " (--allow-default keeps it)" : " (--allow-default keeps them)";
  comments.push_back(line);
}

// The filter of the family's special-purpose table, made once.
template <typename F>
const SpecialPurposeFilter<F>& SpecialPurpose()
{
  // The language runs this initialisation once per family, on the first call, even when several
  // threads arrive together; later calls return the same object.
  static const SpecialPurposeFilter<F> filter;
  return filter;
}

// "left out: 10.0.0.0/8, special-purpose: private-use (RFC 1918;
// --keep-bogons keeps it)", one line per prefix, and the prefixes in names;
// then, when ranges were cut, a line that says so.
template <typename F>
void SpecialPurposeLines(const PrefixListLeftOut<F>& leftOut, std::vector<std::string>& names,
                         std::vector<std::string>& comments)
{
  for (const auto& [prefix, block] : leftOut.specialPurpose) {
    const std::string text = F::MakePrefix(prefix.network, prefix.length).ToString();
    names.push_back(text);
    comments.push_back("left out: " + text + ", special-purpose: " + block->name + " (" + block->reference +
                       "; --keep-bogons keeps it)");
  }
  // There is one such line per family however many ranges were cut, because PrefixListEntries
  // folds the result of each Cut into this single flag.
  if (leftOut.moreSpecificsCut)
    comments.push_back(std::string("more-specifics: none inside a special-purpose ") + F::Name +
                       " block (--keep-bogons accepts them)");
}

// "RPKI: invalid announcements left out (--rpki keep keeps them)", the
// mode's line; nothing without VRPs.
void RpkiModeLines(const PrefixListOptions& o, std::vector<std::string>& comments)
{
  const bool moreSpecifics = (o.ipv4 && o.moreSpecifics4 != 0) || (o.ipv6 && o.moreSpecifics6 != 0);
  switch (o.rpki) {
    case PrefixListRpki::Off:
      return;
    case PrefixListRpki::LeaveOutInvalid:
      comments.push_back("RPKI: announcements invalid for every origin left out (--rpki keep keeps them)");
      break;
    case PrefixListRpki::ValidOnly:
      comments.push_back("RPKI: only announcements valid for an origin kept (--rpki valid-only)");
      break;
    case PrefixListRpki::Keep:
      comments.push_back(moreSpecifics ? "RPKI: announcements and more-specifics not validated (--rpki keep)"
                                       : "RPKI: announcements not validated (--rpki keep)");
      // Keep returns here because the line after the switch speaks of VRP limits, which
      // PrefixListEntries applies only in the two validating modes.
      return;
  }
  if (moreSpecifics)
    comments.push_back("RPKI: more-specifics only up to the maxLength of a VRP that makes the announcement valid, "
                       "none under a not-found one");
}

// "left out: 192.0.2.0/24 from AS64500, RPKI invalid (as)", one line per
// announcement, and "192.0.2.0/24 AS64500" in names.
template <typename F>
void RpkiLines(const PrefixListLeftOut<F>& leftOut, std::vector<std::string>& names, std::vector<std::string>& comments)
{
  // A prefix with several origins has one entry per origin, so it can take several lines.
  // LeaveOutRpki fills this list only for prefixes it dropped; an invalid origin of a prefix that
  // was kept for another origin does not appear.
  for (const auto& [prefix, origin, result] : leftOut.rpki) {
    const std::string text = F::MakePrefix(prefix.network, prefix.length).ToString();
    const std::string as = "AS" + std::to_string(origin);
    names.push_back(text + " " + as);
    std::string line = "left out: " + text + " from " + as + ", RPKI " + RoaStateName(result.state);
    if (result.reason != RoaReason::None)
      line += std::string(" (") + RoaReasonName(result.reason) + ")";
    comments.push_back(line);
  }
}

}  // namespace

// PrefixListRpki::Off has no spelling here, so it cannot be chosen by text. On an unknown word
// mode keeps the value it had.
bool ParsePrefixListRpki(std::string_view text, PrefixListRpki& mode)
{
  if (text == "drop-invalid")
    mode = PrefixListRpki::LeaveOutInvalid;
  else if (text == "keep")
    mode = PrefixListRpki::Keep;
  else if (text == "valid-only")
    mode = PrefixListRpki::ValidOnly;
  else
    return false;
  return true;
}

// A colon occurs in every IPv6 text and in no IPv4 one, so it is enough to choose the parser. A
// failed parse leaves both families' exceptions as they were.
bool ParseExceptionPrefix(std::string_view text, PrefixListExceptions& exceptions)
{
  if (text.find(':') != std::string_view::npos)
    return ParseFamilyException<Ipv6Family>(text, exceptions.ipv6);
  return ParseFamilyException<Ipv4Family>(text, exceptions.ipv4);
}

bool ReadExceptFile(const std::string& path, PrefixListExceptions& exceptions, Failure& failure)
{
  std::ifstream is;
  if (!OpenForReading(is, path, "exception file", failure))
    return false;
  // "FILE: line N: REASON", at the offset where the line begins.
  const auto malformed = [&](uint64_t lineNo, uint64_t at, const std::string& reason) {
    failure = {FailureStatus::Malformed, path, at, "line " + std::to_string(lineNo) + ": " + reason,
               FailureWording::ReasonPlaced};
    return false;
  };
  // One byte more than a line may hold, and one for the terminator that
  // istream::getline writes: a line that fills the buffer is too long, and
  // no more of it than that is ever held.
  std::vector<char> buffer(kMaxExceptLine + 2);
  uint64_t lineStart = 0;
  for (uint64_t lineNo = 1;; ++lineNo) {
    is.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    size_t size = static_cast<size_t>(is.gcount());
    if (size == 0 && is.fail())  // the end of the file, or a read error
      break;
    const uint64_t at = lineStart;
    lineStart += size;  // with the newline, when one was read
    // A last line without a newline sets eofbit and a full buffer sets failbit. In both cases no
    // newline was counted, and taking one off would cut a character of the text.
    if (!is.fail() && !is.eof())
      --size;  // the newline was read, not stored
    std::string_view text(buffer.data(), size);
    // The length is tested before the comment is cut off, so an overlong comment is refused too.
    // Returning here also matters for the loop: a full buffer has set failbit, the next getline
    // would read nothing, and the rest of the file would be skipped as if it had ended.
    if (size > kMaxExceptLine)
      return malformed(lineNo, at,
                       "longer than " + std::to_string(kMaxExceptLine) + " bytes, beginning '" +
                         Escaped(text.substr(0, kQuotedLineBytes)) + "'");
    if (size_t hash = text.find('#'); hash != std::string_view::npos)
      text = text.substr(0, hash);
    text = TrimQuery(text);  // blanks around the line
    if (text.empty())
      continue;
    if (!ParseExceptionPrefix(text, exceptions))
      return malformed(lineNo, at, "malformed prefix or address '" + Escaped(text) + "'");
  }
  // The loop ends the same way at the end of the file and on a read error. Only badbit tells them
  // apart, and without this test a file that broke off would pass as complete.
  if (is.bad()) {
    failure = {FailureStatus::Unreadable, path, std::nullopt, "reading exception file '" + path + "' failed",
               FailureWording::ReasonWhole};
    return false;
  }
  return true;
}

// The numbers are gathered in a vector of their own and appended to ases in two cases only: after
// a full read, and up to the first entry that is not a record. With any other fault ases stays
// untouched.
bool ReadCatalogueAses(const std::string& path, std::vector<uint32_t>& ases, Failure& failure)
{
  std::ifstream is;
  if (!OpenForReading(is, path, "catalogue", failure))
    return false;
  std::vector<uint32_t> numbers;
  const CatalogueReading reading =
    ReadCatalogue(is, AsRecordFields::Number, [&numbers](AsRecord& record) { numbers.push_back(record.number); });
  // "catalogue 'FILE': REASON"
  const auto malformed = [&](const std::string& reason) {
    failure = {FailureStatus::Malformed, path, std::nullopt, "catalogue '" + path + "': " + reason,
               FailureWording::ReasonWhole};
    return false;
  };
  switch (reading.fault) {
    case CatalogueReading::Fault::None:
      ases.insert(ases.end(), numbers.begin(), numbers.end());
      return true;
    case CatalogueReading::Fault::Unreadable:
      failure = {FailureStatus::Unreadable, path, std::nullopt, "reading catalogue '" + path + "' failed",
                 FailureWording::ReasonWhole};
      return false;
    case CatalogueReading::Fault::NotJson:
      return malformed("not JSON");
    case CatalogueReading::Fault::RepeatedMember:
      return malformed("an object names the member " + QuotedMemberName(reading.repeated) + " twice");
    case CatalogueReading::Fault::NoAses:
      return malformed("no \"ASes\" array");
    case CatalogueReading::Fault::NotARecord:
      // The numbers of the records before it are given, as they were read.
      ases.insert(ases.end(), numbers.begin(), numbers.end());
      // The message gives one more than reading.record, so a stored 0 reads as "record 1".
      return malformed("record " + std::to_string(reading.record + 1) +
                       ": no AS number (\"number\": 0 to 4294967295)");
  }
  // Every case above returns, so this is reached only by a value that none of them names.
  return false;
}

// An empty result means the AS is not special-purpose; callers can test for that instead of
// looking the number up a second time.
std::string SpecialPurposeAsReason(uint32_t as)
{
  const SpecialPurposeAsRange* range = SpecialPurposeAs(as);
  if (range == nullptr)
    return {};
  return "AS" + std::to_string(as) + ": " + range->name + " (" + range->reference + ")";
}

// remove_if tests each element exactly once, so an AS that occurs twice in ases is also recorded
// twice. special is captured by reference because the algorithm may copy its predicate. The ASes
// that stay keep their order.
std::vector<uint32_t> LeaveOutSpecialPurposeAses(std::vector<uint32_t>& ases)
{
  std::vector<uint32_t> special;
  const auto end = std::remove_if(ases.begin(), ases.end(), [&special](uint32_t as) {
    if (SpecialPurposeAs(as) == nullptr)
      return false;
    special.push_back(as);
    return true;
  });
  ases.erase(end, ases.end());
  return special;
}

// BuildPrefixList does not call this itself, so a caller has to check its options first. The
// lengths of both families are checked, even of one not asked for: 32 passes for IPv4, 33 is
// refused, and 0 passes everywhere. The chain stops at the first refusal, so failure describes
// that one.
bool CheckPrefixListOptions(const PrefixListOptions& o, Failure& failure)
{
  // Options concern no file: the reason is the message.
  const auto refuse = [&](std::string reason) {
    failure = {FailureStatus::Refused, "", std::nullopt, std::move(reason), FailureWording::ReasonWhole};
    return false;
  };
  if (!o.ipv4 && !o.ipv6)
    return refuse("no family asked for");
  const auto check = [&](const char* what, unsigned value, unsigned bits, const char* family) {
    if (value <= bits)
      return true;
    return refuse(std::string(what) + " " + std::to_string(value) + " is longer than an " + family +
                  " prefix (at most " + std::to_string(bits) + ")");
  };
  return check("more-specifics up to", o.moreSpecifics4, Ipv4Family::Bits, "IPv4") &&
         check("more-specifics up to", o.moreSpecifics6, Ipv6Family::Bits, "IPv6") &&
         check("maximum length", o.maxLength4, Ipv4Family::Bits, "IPv4") &&
         check("maximum length", o.maxLength6, Ipv6Family::Bits, "IPv6");
}

// Calls each(prefix, as) for every AS of ases (sorted) among the origins of
// every prefix of family F in the tables at a date.
template <typename F, typename Each>
void AnnouncementsAt(const DatedTables& at, std::span<const uint32_t> sorted, Each&& each)
{
  // A prefix announced by two of the ASes is passed on twice, once with each AS. AnnouncedPrefixes
  // drops the repeat, while ListRoas needs both pairs. The list of ASes has to be ascending, or
  // binary_search would miss some of them.
  at.ForEach<F>([&](const typename F::Key& network, unsigned length, std::span<const uint32_t> origins) {
    for (uint32_t as : origins)
      if (std::binary_search(sorted.begin(), sorted.end(), as))
        each(PlainPrefix<F>{network, static_cast<uint8_t>(length)}, as);
  });
}

// Whichever source is read, the result is ascending by network, then by length, with each prefix
// once. Tables of a date, when given, take precedence over the engine's own. A family the engine
// does not hold gives an empty vector, not a failure.
template <typename F>
std::vector<PlainPrefix<F>> AnnouncedPrefixes(const QueryEngine& engine, std::span<const uint32_t> ases,
                                              const DatedTables* at)
{
  std::vector<PlainPrefix<F>> prefixes;
  if (!engine.HoldsFamily(F::Bits == 32 ? 4 : 6))
    return prefixes;
  if (at != nullptr) {
    std::vector<uint32_t> sorted(ases.begin(), ases.end());
    std::sort(sorted.begin(), sorted.end());
    AnnouncementsAt<F>(*at, sorted, [&](const PlainPrefix<F>& p, uint32_t) { prefixes.push_back(p); });
  } else if (engine.Source() == QuerySource::Database) {
    // The entries of every AS marked, then read in table order: ascending,
    // each once, without a sort.
    const FamilyTables<F>& t = engine.Tables<F>();
    const size_t size = t.routes.Size();
    // One bit per table entry, rounded up to whole words: 130 entries take 3 words, and entry 70
    // is bit 6 of word 1. Two ASes that share an entry set the same bit, which is what removes the
    // duplicates.
    std::vector<uint64_t> marks((size + 63) / 64);
    for (uint32_t as : ases)
      for (uint32_t i : t.ases.EntriesOf(as))
        if (i < size)  // a damaged index may name no entry
          marks[i / 64] |= uint64_t{1} << (i % 64);
    // countr_zero finds the lowest set bit and bits & (bits - 1) clears it, so the inner loop runs
    // once per marked entry and skips empty words at once. Bit 6 of word 1 gives back 1 * 64 + 6 =
    // 70.
    for (size_t w = 0; w < marks.size(); ++w)
      for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        const uint32_t i = static_cast<uint32_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
        prefixes.push_back({t.routes.Network(i), static_cast<uint8_t>(t.routes.Length(i))});
      }
  } else {
    for (uint32_t as : ases)
      for (const auto& p : engine.PrefixesOf<F>(as, false))
        prefixes.push_back({p.network, p.length});
  }
  const auto less = [](const PlainPrefix<F>& a, const PlainPrefix<F>& b) {
    return a.network != b.network ? a.network < b.network : a.length < b.length;
  };
  // unique removes only neighbours that are equal, so the order has to be established first. The
  // test spares a sort when the prefixes already arrive in order, as they do from a table in
  // ascending order.
  if (!std::is_sorted(prefixes.begin(), prefixes.end(), less))
    std::sort(prefixes.begin(), prefixes.end(), less);
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  return prefixes;
}

// The kept prefixes are moved forward in place. kept never runs ahead of the element being read,
// so nothing unread is overwritten, and the ascending order that LeaveOutRpki needs survives.
template <typename F>
void LeaveOutSpecialPurpose(std::vector<PlainPrefix<F>>& announced, PrefixListLeftOut<F>& leftOut)
{
  size_t kept = 0;
  for (const auto& p : announced) {
    if (const SpecialPurposeBlock* block = SpecialPurpose<F>().Holder(p.network, p.length)) {
      leftOut.specialPurpose.push_back({p, block});
      continue;
    }
    announced[kept++] = p;
  }
  announced.resize(kept);
}

// Without a database source or without VRPs the result is empty. LeaveOutRpki then finds no pair
// for any prefix and counts each as not-found, so LeaveOutInvalid keeps them all and ValidOnly
// keeps none.
template <typename F>
PrefixListRoas<F> ListRoas(const QueryEngine& engine, std::span<const uint32_t> ases, const DatedTables* at)
{
  PrefixListRoas<F> roas;
  const Database* db = engine.GetDatabase();
  if (engine.Source() != QuerySource::Database || db == nullptr || !db->HasVrps())
    return roas;
  // The VRPs come from the engine's database even when the announcements are those of the tables
  // at a date.
  roas.index = RoaIndex<F>(DecodeVrps(db->VrpRecords<F>()));
  if (at != nullptr) {
    std::vector<uint32_t> sorted(ases.begin(), ases.end());
    std::sort(sorted.begin(), sorted.end());
    AnnouncementsAt<F>(*at, sorted,
                       [&](const PlainPrefix<F>& p, uint32_t as) { roas.announcements.push_back({p, as}); });
  } else {
    const FamilyTables<F>& t = engine.Tables<F>();
    const size_t size = t.routes.Size();
    for (uint32_t as : ases)
      for (uint32_t i : t.ases.EntriesOf(as))
        if (i < size)  // a damaged index may name no entry
          roas.announcements.push_back({{t.routes.Network(i), static_cast<uint8_t>(t.routes.Length(i))}, as});
  }
  // Network and length come first, as in AnnouncedPrefixes, because LeaveOutRpki walks both lists
  // side by side. The AS comes last, so that a pair repeated by an AS named twice in ases ends up
  // next to its copy and unique removes it.
  const auto less = [](const std::pair<PlainPrefix<F>, uint32_t>& a, const std::pair<PlainPrefix<F>, uint32_t>& b) {
    return std::tie(a.first.network, a.first.length, a.second) < std::tie(b.first.network, b.first.length, b.second);
  };
  std::sort(roas.announcements.begin(), roas.announcements.end(), less);
  roas.announcements.erase(std::unique(roas.announcements.begin(), roas.announcements.end()),
                           roas.announcements.end());
  return roas;
}

template <typename F>
std::vector<uint8_t> LeaveOutRpki(std::vector<PlainPrefix<F>>& announced, const PrefixListRoas<F>& roas,
                                  PrefixListRpki mode, PrefixListLeftOut<F>& leftOut)
{
  std::vector<uint8_t> reach;
  reach.reserve(announced.size());
  const auto& pairs = roas.announcements;
  auto at = pairs.begin();
  std::vector<Vrp<F>> covering;
  std::vector<RpkiLeftOutPrefix<F>> results;
  size_t kept = 0;
  for (const auto& p : announced) {
    // Both are ascending: the pairs of p follow those of the prefixes before.
    while (at != pairs.end() && std::tie(at->first.network, at->first.length) < std::tie(p.network, p.length))
      ++at;
    results.clear();
    bool valid = false;
    bool notFound = false;
    unsigned longest = p.length;
    for (; at != pairs.end() && at->first == p; ++at) {
      covering.clear();
      const RoaResult result = roas.index.Validate(p.network, p.length, at->second, covering);
      results.push_back({p, at->second, result});
      if (result.state == RoaState::NotFound)
        notFound = true;
      if (result.state != RoaState::Valid)
        continue;
      valid = true;
      // Only VRPs that name the announcing AS may widen the reach; one of another AS over the same
      // prefix must not. Several valid origins give the largest value: maxLength 20 for one and 22
      // for another make 22.
      for (const Vrp<F>& v : covering)
        if (v.asn == at->second)
          longest = std::max<unsigned>(longest, v.maxLength);
    }
    // A prefix without a pair (a source that names none) is not-found.
    if (results.empty())
      notFound = true;
    // One valid origin is enough in either mode. A prefix with one invalid and one not-found
    // origin is kept by LeaveOutInvalid but dropped by ValidOnly, and then both of its pairs are
    // recorded as left out.
    const bool keep = valid || (mode == PrefixListRpki::LeaveOutInvalid && notFound);
    if (!keep) {
      leftOut.rpki.insert(leftOut.rpki.end(), results.begin(), results.end());
      continue;
    }
    announced[kept++] = p;
    reach.push_back(static_cast<uint8_t>(longest));
  }
  announced.resize(kept);
  return reach;
}

// announced must be ascending with each prefix once, as AnnouncedPrefixes returns it; it is taken
// by value so that the stages can shrink it in place. leftOut may be null when the caller needs no
// account of what was dropped, and a null roas switches validation off whatever the mode.
template <typename F>
std::vector<PrefixListEntry<F>> PrefixListEntries(std::vector<PlainPrefix<F>> announced, const PrefixListOptions& o,
                                                  PrefixListLeftOut<F>* leftOut, const PrefixListRoas<F>* roas)
{
  constexpr bool v4 = F::Bits == 32;
  const unsigned maxLength = v4 ? o.maxLength4 : o.maxLength6;
  const unsigned upTo = v4 ? o.moreSpecifics4 : o.moreSpecifics6;
  std::vector<PlainPrefix<F>> exceptions;
  if constexpr (v4)
    exceptions = o.exceptions.ipv4;
  else
    exceptions = o.exceptions.ipv6;
  // The announcements chosen.
  const PrefixFilter<F> filter(std::move(exceptions));
  size_t kept = 0;
  for (const auto& p : announced) {
    // The maximum is inclusive: with 24, a /24 stays and a /25 goes. Prefixes dropped in this loop
    // are not recorded in leftOut; BuildPrefixList looks for the default route itself.
    if ((p.length == 0 && !o.allowDefault) || p.length > maxLength)
      continue;
    if (!filter.Empty() && (o.exceptInside ? filter.Inside(p.network, p.length) : filter.Overlaps(p.network, p.length)))
      continue;
    announced[kept++] = p;
  }
  announced.resize(kept);
  // The filter stages of announcements.
  PrefixListLeftOut<F> ignored;
  PrefixListLeftOut<F>& out = leftOut != nullptr ? *leftOut : ignored;
  if (!o.keepSpecialPurpose)
    LeaveOutSpecialPurpose<F>(announced, out);
  std::vector<uint8_t> reach;
  const bool validating =
    roas != nullptr && (o.rpki == PrefixListRpki::LeaveOutInvalid || o.rpki == PrefixListRpki::ValidOnly);
  if (validating)
    reach = LeaveOutRpki<F>(announced, *roas, o.rpki, out);
  // Their ranges, in the order of announced (ascending, each once); with
  // RPKI, more-specifics no longer than a VRP allows.
  std::vector<PrefixRange<F>> ranges = ExactRanges<F>(announced, upTo);
  if (validating)
    for (size_t i = 0; i < ranges.size(); ++i)
      if (ranges[i].le > reach[i]) {
        ranges[i].le = std::max(ranges[i].length, reach[i]);
        out.moreSpecificsValidated = true;
      }
  // More-specifics never reach into a special-purpose block.
  if (!o.keepSpecialPurpose && upTo != 0) {
    std::vector<PrefixRange<F>> cut;
    cut.reserve(ranges.size());
    for (const auto& r : ranges)
      out.moreSpecificsCut |= SpecialPurpose<F>().Cut(r, cut);
    // The ranges collected from Cut are put back into RangeLess order before the steps below take
    // them over.
    std::sort(cut.begin(), cut.end(), PrefixRangesDetail::RangeLess<F>);
    ranges = std::move(cut);
  }
  // Without more-specifics the ranges are exact and distinct, so none can cover another and the
  // unaggregated list needs no DropCoveredRanges.
  if (o.aggregate)
    ranges = AggregateRanges<F>(std::move(ranges), o.allowDefault ? 0 : 1);  // /1 halves make no /0
  else if (upTo != 0)
    ranges = DropCoveredRanges<F>(std::move(ranges));  // 10.1.0.0/16 le 24 accepts 10.1.2.0/24 le 24
  return ranges;
}

PrefixList BuildPrefixList(const QueryEngine& engine, std::span<const uint32_t> ases, const PrefixListOptions& options)
{
  PrefixList list;
  list.ipv4 = options.ipv4;
  list.ipv6 = options.ipv6;
  list.ases.assign(ases.begin(), ases.end());
  PrefixListLeftOut<Ipv4Family> leftOut4;
  PrefixListLeftOut<Ipv6Family> leftOut6;
  const bool validating = options.rpki == PrefixListRpki::LeaveOutInvalid || options.rpki == PrefixListRpki::ValidOnly;
  if (options.ipv4) {
    // The default route has to be looked for here, before announced is moved into
    // PrefixListEntries, which drops it without a record. The IPv6 branch keeps the same order.
    std::vector<PlainPrefix<Ipv4Family>> announced = AnnouncedPrefixes<Ipv4Family>(engine, ases, options.at);
    if (!options.allowDefault && HoldsDefault(announced))
      list.defaultsLeftOut.push_back("0.0.0.0/0");
    const PrefixListRoas<Ipv4Family> roas = validating ? ListRoas<Ipv4Family>(engine, ases, options.at) : PrefixListRoas<Ipv4Family>{};
    list.entries4 = PrefixListEntries<Ipv4Family>(std::move(announced), options, &leftOut4, validating ? &roas : nullptr);
  }
  if (options.ipv6) {
    std::vector<PlainPrefix<Ipv6Family>> announced = AnnouncedPrefixes<Ipv6Family>(engine, ases, options.at);
    if (!options.allowDefault && HoldsDefault(announced))
      list.defaultsLeftOut.push_back("::/0");
    const PrefixListRoas<Ipv6Family> roas = validating ? ListRoas<Ipv6Family>(engine, ases, options.at) : PrefixListRoas<Ipv6Family>{};
    list.entries6 = PrefixListEntries<Ipv6Family>(std::move(announced), options, &leftOut6, validating ? &roas : nullptr);
  }
  // The order of these calls is the order of the comment lines. They come after both families are
  // done because the left-out records are filled by PrefixListEntries.
  AsLines(ases, list.comments);
  SourceLines(engine, list.comments);
  if (options.at != nullptr)
    list.comments.push_back(DescribeDatedTables(*options.at));
  MissingFamilyLines(engine, options, list);
  OptionLines(options, list.comments);
  DefaultLines(list.defaultsLeftOut, list.comments);
  SpecialPurposeLines(leftOut4, list.specialPurposeLeftOut, list.comments);
  SpecialPurposeLines(leftOut6, list.specialPurposeLeftOut, list.comments);
  RpkiModeLines(options, list.comments);
  RpkiLines(leftOut4, list.rpkiLeftOut, list.comments);
  RpkiLines(leftOut6, list.rpkiLeftOut, list.comments);
  return list;
}

// The templates are defined in a source file, so other translation units can link only to the
// instances made here. A template that is to be used elsewhere needs a line in this macro, and its
// signature must match the definition.
#define RAVEK_OSTREL_PREFIX_LIST_BUILD_FAMILY(F)                                                               \
  template std::vector<PlainPrefix<F>> AnnouncedPrefixes<F>(const QueryEngine&, std::span<const uint32_t>,     \
                                                            const DatedTables*);                            \
  template void LeaveOutSpecialPurpose<F>(std::vector<PlainPrefix<F>>&, PrefixListLeftOut<F>&);            \
  template PrefixListRoas<F> ListRoas<F>(const QueryEngine&, std::span<const uint32_t>, const DatedTables*); \
  template std::vector<uint8_t> LeaveOutRpki<F>(std::vector<PlainPrefix<F>>&, const PrefixListRoas<F>&,     \
                                                PrefixListRpki, PrefixListLeftOut<F>&);                     \
  template std::vector<PrefixListEntry<F>> PrefixListEntries<F>(std::vector<PlainPrefix<F>>, const PrefixListOptions&, \
                                                                PrefixListLeftOut<F>*, const PrefixListRoas<F>*);

RAVEK_OSTREL_PREFIX_LIST_BUILD_FAMILY(Ipv4Family)
RAVEK_OSTREL_PREFIX_LIST_BUILD_FAMILY(Ipv6Family)

}  // namespace Ravek::Ostrel
