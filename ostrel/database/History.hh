// The history of a database of several dates (docs/ostrel-db-format.md,
// "History"): the dates of its tables and, per family, every prefix
// announced on any of them with its runs. A run is a range of consecutive
// database dates (indexes into the dates) on which the prefix had one origin
// set; a prefix announced unchanged on 300 dates is one run, so the history
// grows with the changes, not with the dates.
//
// A query at a date D answers, per family, from the latest date at or before
// D that holds a table of that family (DatabaseHistory::DateIndexAt). The
// longest match at a date index needs no table of that date: the union's
// longest prefix holding the query (AnnouncedRoutesView::Covering over the
// union's networks, lengths and parents), then its parents, shorter and
// shorter, until one has a run holding the date (a binary search in its
// runs). Every prefix holding the query is on that chain, so the first one
// announced at the date is the longest.
//
// The file's 1.0 sections hold the latest table of each family, so a reader
// that skips the history answers as of the latest date; the history sections
// are not required.
//
// What is checked when: at open (Database::Open) sizes only, as for the
// other sections (the three entry columns one count, n + 1 run offsets, the
// dates' section with the families' sections); a query checks every offset
// and id it follows (Runs, OriginSetsView::Numbers), so a damaged file can
// change an answer but never make a reader leave the file. Check() (run by
// Database::Verify) checks every rule.
#ifndef RAVEK_OSTREL_HISTORY_HH
#define RAVEK_OSTREL_HISTORY_HH

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekOriginSets.hh>

namespace Ravek::Ostrel {

// One date of a database, 8 bytes as stored: the date (YYYYMMDD) and the
// families that have a table that day.
struct DbHistoryDate {
  uint32_t date;
  uint32_t families;  // kHistoryIpv4 | kHistoryIpv6; the other bits reserved, zero
};
inline constexpr uint32_t kHistoryIpv4 = 1;
inline constexpr uint32_t kHistoryIpv6 = 2;
template <typename F>
inline constexpr uint32_t kHistoryFamily = F::Bits == 32 ? kHistoryIpv4 : kHistoryIpv6;

// A run, 12 bytes as stored: date indexes first to last, both included, on
// which a prefix had origin set `set`.
struct DbHistoryRun {
  uint32_t first;
  uint32_t last;
  uint32_t set;
};

// The history of one family: views into the file (or a builder's arrays).
template <typename F>
class HistoryFamilyView {
public:
  using Key = typename F::Key;
  static constexpr uint32_t NoEntry = AnnouncedRoutesView<F>::NoEntry;

  struct Arrays {
    std::span<const Key> networks;
    std::span<const uint8_t> lengths;
    std::span<const uint32_t> parents;
    std::span<const uint32_t> runOffsets;
    std::span<const DbHistoryRun> runs;
    std::span<const uint32_t> setOffsets;
    std::span<const uint32_t> setNumbers;
  };

  // What answers a query at a date: the union entry, whether it is the
  // prefix asked about itself, and its run at the date.
  struct Match {
    uint32_t entry = NoEntry;
    bool exact = false;
    const DbHistoryRun* run = nullptr;
    bool Found() const { return run != nullptr; }
  };

  HistoryFamilyView() = default;
  explicit HistoryFamilyView(const Arrays& arrays);

  // The union of the prefixes, in prefix order (no origins: those are the
  // runs').
  const AnnouncedRoutesView<F>& Prefixes() const { return _prefixes; }
  uint32_t Size() const { return _prefixes.Size(); }
  // The runs of union entry i, ascending; empty for offsets that leave the
  // runs (a damaged file).
  std::span<const DbHistoryRun> Runs(uint32_t i) const;
  // The run of entry i that holds date index d, or nullptr.
  const DbHistoryRun* RunAt(uint32_t i, uint32_t d) const;
  // The origins of a run, ascending.
  std::span<const uint32_t> Origins(const DbHistoryRun& run) const { return _sets.Numbers(run.set); }
  // The longest prefix announced at date index d that holds network/len or
  // is it (network taken as masked to len).
  Match Covering(const Key& network, unsigned len, uint32_t d) const;

  const Arrays& Data() const { return _arrays; }

  // Every rule of the format for dates date indexes; false with the reason.
  bool Check(uint32_t dates, std::string& why) const;

private:
  Arrays _arrays;
  AnnouncedRoutesView<F> _prefixes;
  OriginSetsView _sets;
};

// The history of a database: its dates and both families'.
struct DatabaseHistory {
  std::span<const DbHistoryDate> dates;
  HistoryFamilyView<Ipv4Family> ipv4;
  HistoryFamilyView<Ipv6Family> ipv6;

  template <typename F>
  const HistoryFamilyView<F>& Family() const
  {
    if constexpr (F::Bits == 32)
      return ipv4;
    else
      return ipv6;
  }
  // The index of the date a query at date (YYYYMMDD) answers family F
  // from: the latest date at or before it with a table of F, or with exact
  // only date itself when it has one. nullopt when there is none.
  template <typename F>
  std::optional<uint32_t> DateIndexAt(uint32_t date, bool exact) const;
};

// Folds the tables of one family, date by date in date order, into the
// union of their prefixes with their runs. Memory holds the union and its
// runs, never a table of an earlier date.
template <typename F>
class HistoryBuilder {
public:
  using Key = typename F::Key;

  // The family's table of date index d: d above every date folded before.
  void Fold(uint32_t d, const AnnouncedRoutesView<F>& table);

  // The arrays of the sections (Arrays of a HistoryFamilyView over them).
  struct Built {
    AnnouncedRoutes<F> prefixes;  // the union, without origins
    std::vector<uint32_t> runOffsets;
    std::vector<DbHistoryRun> runs;
    std::vector<uint32_t> setOffsets;
    std::vector<uint32_t> setNumbers;
    typename HistoryFamilyView<F>::Arrays View() const;
  };
  // The history folded so far; the builder is empty afterwards.
  Built Finish();

private:
  struct Prefix {
    Key network;
    uint8_t length;
    std::vector<DbHistoryRun> runs;
  };
  std::vector<Prefix> _prefixes;  // in prefix order
  OriginSets _sets;
  uint32_t _previous = UINT32_MAX;  // the date index folded last
};

}  // namespace Ravek::Ostrel

#endif
