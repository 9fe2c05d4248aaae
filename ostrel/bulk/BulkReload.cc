#include "ostrel/bulk/BulkReload.hh"

#include <utility>

namespace Ravek::Ostrel {

namespace {

// The answerers of one engine, and the engine they answer from, kept alive
// while they may be used.
struct Generation {
  std::shared_ptr<const QueryEngine> engine;
  std::unique_ptr<BulkAnswererSet> set;
};

}  // namespace

BulkReloadResult RunReloading(const BulkSource& source, const MakeAnswerers& make, int fd, OutputBuffer& out,
                              BulkOptions options, const BulkEngine::NoteHandler& onNote,
                              const std::function<void(const Failure&)>& onRefused)
{
  BulkReloadResult result;
  Generation now{source.Current(), nullptr};
  now.set = make(*now.engine);
  BulkEngine bulk(now.set->Answerers(), options);
  if (source.reloader == nullptr) {
    const QueryEngine& engine = *now.engine;
    result.bulk = bulk.Run(fd, out, onNote, [&] { return engine.SourceChangedInPlace(); });
    result.changedInPlace = result.bulk.stopped;
    return result;
  }
  DatabaseReloader& reloader = *source.reloader;
  using Verdict = BulkEngine::Verdict;
  const auto check = [&] {
    switch (reloader.Poll()) {
      case DatabaseReloader::Event::kUnchanged: return Verdict::kGoOn;
      case DatabaseReloader::Event::kReloaded: return Verdict::kSwitch;
      case DatabaseReloader::Event::kRefused:
        if (onRefused)
          onRefused(reloader.LastFailure());
        return Verdict::kGoOn;
      case DatabaseReloader::Event::kChangedInPlace: result.changedInPlace = true; return Verdict::kStop;
    }
    return Verdict::kGoOn;
  };
  // Called once the old answerers hold no block: they go, and their engine
  // with them unless someone else still holds it.
  const auto switchTo = [&]() -> std::span<BulkAnswerer* const> {
    Generation next{reloader.Current(), nullptr};
    next.set = make(*next.engine);
    now = std::move(next);
    ++result.reloads;
    return now.set->Answerers();
  };
  result.bulk = bulk.Run(fd, out, onNote, check, switchTo);
  if (!result.bulk.stopped && !result.bulk.outputFailed && now.engine->SourceChangedInPlace()) {
    result.changedInPlace = true;
    result.bulk.stopped = true;
  }
  return result;
}

}  // namespace Ravek::Ostrel
