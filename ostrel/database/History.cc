/*
 * Builds and reads, per address family, the prefixes seen over many dates with the runs of dates
 * on which each kept one origin set. Building calls Fold once per date in ascending order, then
 * Finish, whose Built::View gives the arrays a HistoryFamilyView reads. A query goes from
 * DateIndexAt, which turns a calendar date into a date index, to Covering, which climbs the
 * parents and asks RunAt at each step. Runs tests the offsets it follows, while Check tests the
 * ordering RunAt and Covering rely on.
 */
#include "ostrel/database/History.hh"

#include <algorithm>

namespace Ravek::Ostrel {

template <typename F>
HistoryFamilyView<F>::HistoryFamilyView(const Arrays& arrays)
  : _arrays(arrays), _prefixes({arrays.networks, arrays.lengths, {}, arrays.parents}, {}),
    _sets(arrays.setOffsets, arrays.setNumbers)
{}

template <typename F>
std::span<const DbHistoryRun> HistoryFamilyView<F>::Runs(uint32_t i) const
{
  const auto& offsets = _arrays.runOffsets;
  // Widened before adding, so an i of UINT32_MAX cannot wrap to 0.
  if (size_t{i} + 1 >= offsets.size())
    return {};
  const uint32_t begin = offsets[i], end = offsets[i + 1];
  if (begin > end || end > _arrays.runs.size())
    return {};
  return _arrays.runs.subspan(begin, end - begin);
}

// Needs runs that ascend without overlap. With runs 0-2 and 5-7, d = 6 gives the second; d = 4
// also lands on the second but gives nullptr, because that run starts at 5.
template <typename F>
const DbHistoryRun* HistoryFamilyView<F>::RunAt(uint32_t i, uint32_t d) const
{
  const std::span<const DbHistoryRun> runs = Runs(i);
  // The first run that ends at or after d; it holds d when it starts at or
  // before it.
  const auto it =
    std::partition_point(runs.begin(), runs.end(), [d](const DbHistoryRun& run) { return run.last < d; });
  return it != runs.end() && it->first <= d ? &*it : nullptr;
}

// When the asked prefix is in the union but has no run at d, the walk moves on to its parent and
// the match is no longer exact.
template <typename F>
typename HistoryFamilyView<F>::Match HistoryFamilyView<F>::Covering(const Key& network, unsigned len,
                                                                    uint32_t d) const
{
  const auto cover = _prefixes.Covering(network, len);
  uint32_t i = cover.index;
  // Parent() only ever goes to a lower index: the walk ends.
  for (; i != NoEntry; i = _prefixes.Parent(i))
    if (const DbHistoryRun* run = RunAt(i, d))
      return {i, i == cover.index && cover.exact, run};
  return {};
}

// Indexes lengths and parents by the number of networks, so the three columns must already be
// equally long. Stops at the first broken rule and writes why only then.
template <typename F>
bool HistoryFamilyView<F>::Check(uint32_t dates, std::string& why) const
{
  const std::string family = F::Bits == 32 ? "ipv4" : "ipv6";
  const size_t n = _arrays.networks.size();
  const auto fail = [&](const std::string& section, size_t i, const std::string& reason) {
    why = family + " history " + section + ": entry " + std::to_string(i) + ": " + reason;
    return false;
  };
  // Prefix order, masks and parents: an open chain of the entries holding
  // the current one gives each entry's parent.
  std::vector<uint32_t> open;
  for (size_t i = 0; i < n; ++i) {
    const Key& network = _arrays.networks[i];
    const unsigned length = _arrays.lengths[i];
    if (length > F::Bits || F::Masked(network, length) != network)
      return fail("entries", i, "host bits set or a length above " + std::to_string(F::Bits));
    if (i > 0) {
      const Key& before = _arrays.networks[i - 1];
      if (network < before || (network == before && length <= _arrays.lengths[i - 1]))
        return fail("entries", i, "not above the entry before it in prefix order");
    }
    while (!open.empty() &&
           F::Masked(network, _arrays.lengths[open.back()]) != _arrays.networks[open.back()])
      open.pop_back();
    const uint32_t parent = open.empty() ? NoEntry : open.back();
    if (_arrays.parents[i] != parent)
      return fail("entry parents", i, "not the nearest entry holding it");
    open.push_back(static_cast<uint32_t>(i));
  }
  const auto& offsets = _arrays.runOffsets;
  if (n > 0 && (offsets.size() != n + 1 || offsets[0] != 0 || offsets[n] != _arrays.runs.size()))
    return fail("run offsets", 0, "not " + std::to_string(n + 1) + " offsets from 0 to the number of runs");
  if (n == 0 && !_arrays.runs.empty())
    return fail("runs", 0, "runs without entries");
  const OriginSetsView sets(_arrays.setOffsets, _arrays.setNumbers);
  if (std::string setsWhy; !sets.Check(setsWhy)) {
    why = family + " history origin sets: " + setsWhy;
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (offsets[i] > offsets[i + 1])
      return fail("run offsets", i, "above the next offset");
    // Runs is also empty when an offset passes the end: offsets 0, 9, 4 over 4 runs fail here at
    // entry 0.
    const std::span<const DbHistoryRun> runs = Runs(static_cast<uint32_t>(i));
    if (runs.empty())
      return fail("runs", i, "no run");
    for (size_t k = 0; k < runs.size(); ++k) {
      const DbHistoryRun& run = runs[k];
      if (run.first > run.last || run.last >= dates)
        return fail("runs", i, "a run of date indexes " + std::to_string(run.first) + " to " +
                                 std::to_string(run.last) + " for " + std::to_string(dates) + " dates");
      // Runs may touch, as 0-2 and 3-5 do, but may not share a date.
      if (k > 0 && run.first <= runs[k - 1].last)
        return fail("runs", i, "a run that does not begin after the one before it");
      if (run.set >= sets.Count())
        return fail("runs", i, "origin set " + std::to_string(run.set) + " of " + std::to_string(sets.Count()));
    }
  }
  return true;
}

// Needs ascending dates. If 20240101 has both families and 20240201 only IPv4, an IPv6 query at
// 20240215 steps back from index 1 to index 0, whereas an exact one at 20240201 gives nullopt.
template <typename F>
std::optional<uint32_t> DatabaseHistory::DateIndexAt(uint32_t date, bool exact) const
{
  // The first date after the one asked for; the one before it is the
  // latest at or before it.
  size_t i = static_cast<size_t>(
    std::partition_point(dates.begin(), dates.end(), [date](const DbHistoryDate& d) { return d.date <= date; }) -
    dates.begin());
  while (i > 0) {
    --i;
    if (exact && dates[i].date != date)
      return std::nullopt;
    if ((dates[i].families & kHistoryFamily<F>) != 0)
      return static_cast<uint32_t>(i);
    if (exact)
      return std::nullopt;
  }
  return std::nullopt;
}

// Prefixes missing from the table move over with their runs untouched. Their last run then ends
// before _previous, so a later return opens a new run.
template <typename F>
void HistoryBuilder<F>::Fold(uint32_t d, const AnnouncedRoutesView<F>& table)
{
  // The day's origin set ids to the history's, interned on first use.
  std::vector<uint32_t> setIds(table.Sets().Count(), UINT32_MAX);
  const auto setOf = [&](uint32_t i) {
    uint32_t& id = setIds[table.OriginSetId(i)];
    if (id == UINT32_MAX)
      id = _sets.Intern(table.Origins(i));
    return id;
  };
  // Compares with the index folded last, not d - 1, so a date without a table of the family does
  // not split a run. Set 5 folded at indexes 0 and 2 gives one run 0-2; had index 1 been folded
  // without the prefix, the runs would be 0-0 and 2-2.
  const auto extend = [&](std::vector<DbHistoryRun>& runs, uint32_t set) {
    if (!runs.empty() && runs.back().last == _previous && runs.back().set == set)
      runs.back().last = d;
    else
      runs.push_back({d, d, set});
  };
  // Both are in prefix order: one merge.
  std::vector<Prefix> next;
  next.reserve(std::max<size_t>(_prefixes.size(), table.Size()));
  size_t a = 0;
  uint32_t b = 0;
  while (a < _prefixes.size() || b < table.Size()) {
    int order = 0;  // < 0: the union's prefix first, > 0: the table's
    if (a == _prefixes.size())
      order = 1;
    else if (b == table.Size())
      order = -1;
    else {
      const Prefix& p = _prefixes[a];
      const Key& network = table.Network(b);
      // For equal networks the shorter length comes first; the int casts keep the difference
      // signed, so /8 against /16 gives -8.
      order = p.network < network ? -1 : network < p.network ? 1 : int(p.length) - int(table.Length(b));
    }
    if (order < 0) {
      next.push_back(std::move(_prefixes[a++]));
    } else if (order > 0) {
      next.push_back({table.Network(b), static_cast<uint8_t>(table.Length(b)), {}});
      extend(next.back().runs, setOf(b));
      ++b;
    } else {
      next.push_back(std::move(_prefixes[a++]));
      extend(next.back().runs, setOf(b));
      ++b;
    }
  }
  _prefixes = std::move(next);
  _previous = d;
}

// Entry i of the built prefixes must pair with runOffsets[i] and [i + 1], which relies on
// _prefixes being sorted without duplicates. Prefixes with 2, 1 and 3 runs give the offsets 0, 2,
// 3, 6.
template <typename F>
typename HistoryBuilder<F>::Built HistoryBuilder<F>::Finish()
{
  Built built;
  AnnouncedRoutesBuilder<F> prefixes(AnnouncedRoutesBuilder<F>::Repeats::Union);
  built.runOffsets.reserve(_prefixes.size() + 1);
  built.runOffsets.push_back(0);
  for (Prefix& p : _prefixes) {
    prefixes.Add(p.network, p.length, {});
    built.runs.insert(built.runs.end(), p.runs.begin(), p.runs.end());
    built.runOffsets.push_back(static_cast<uint32_t>(built.runs.size()));
    p.runs = {};
  }
  built.prefixes = prefixes.Build();
  _sets.Release(built.setOffsets, built.setNumbers);
  _prefixes = {};
  _sets = OriginSets();
  _previous = UINT32_MAX;
  return built;
}

// The run and set spans point into this Built, which must outlive the view and stay unchanged.
template <typename F>
typename HistoryFamilyView<F>::Arrays HistoryBuilder<F>::Built::View() const
{
  const auto& data = prefixes.Data();
  return {data.networks, data.lengths, data.parents, runOffsets, runs, setOffsets, setNumbers};
}

template class HistoryFamilyView<Ipv4Family>;
template class HistoryFamilyView<Ipv6Family>;
template class HistoryBuilder<Ipv4Family>;
template class HistoryBuilder<Ipv6Family>;
template std::optional<uint32_t> DatabaseHistory::DateIndexAt<Ipv4Family>(uint32_t, bool) const;
template std::optional<uint32_t> DatabaseHistory::DateIndexAt<Ipv6Family>(uint32_t, bool) const;

}  // namespace Ravek::Ostrel
