// A stream of lines answered from a database that may be replaced while the
// stream runs: the bulk engine (BulkEngine.hh) with its answerers made for
// one QueryEngine, and made anew for the next when a DatabaseReloader swaps
// a new file in.
//
// The reloader is polled after every block read (Poll() itself looks at the
// path at most once a second, or at once after RequestReload()). A reload
// takes effect at that block boundary: the blocks read before it are
// answered and written from the old table (the engine drains them), the
// block just read and all after it from the new one, through answerers made
// for it (so that caches of answer texts belong to one table). A refused
// file is handed to onRefused and the old table goes on; a file written
// into in place ends the stream (changedInPlace), as does the same change
// found when the input ends.
//
// Without a reloader the stream answers from one engine and stops when it
// was written into in place (QueryEngine::SourceChangedInPlace, asked at
// most once a second and at the end).
#ifndef RAVEK_OSTREL_BULKRELOAD_HH
#define RAVEK_OSTREL_BULKRELOAD_HH

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <libRavek/RavekFailure.hh>

#include "ostrel/bulk/BulkEngine.hh"
#include "ostrel/queries/DatabaseReloader.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

// What a stream answers from: the reloader's current engine, reloaded as it
// says, or (reloader null) engine as it is.
struct BulkSource {
  std::shared_ptr<const QueryEngine> engine;
  DatabaseReloader* reloader = nullptr;

  // The engine answered from now.
  std::shared_ptr<const QueryEngine> Current() const { return reloader != nullptr ? reloader->Current() : engine; }
};

// The answerers of one engine, one per worker, with whatever they share
// (a cache of answer texts); the same number for every engine of a stream.
class BulkAnswererSet {
public:
  virtual ~BulkAnswererSet() = default;
  virtual std::span<BulkAnswerer* const> Answerers() const = 0;
};
using MakeAnswerers = std::function<std::unique_ptr<BulkAnswererSet>(const QueryEngine&)>;

struct BulkReloadResult {
  BulkResult bulk;              // stopped: see changedInPlace
  bool changedInPlace = false;  // the file answered from was written into; reading stopped there
  uint64_t reloads = 0;         // new files answered from during the stream
};

// Answers every line of fd into out with answerers that make(engine) makes,
// as said above; notes go to onNote (BulkEngine::Run), refused files to
// onRefused (the reloader's LastFailure()) when given.
BulkReloadResult RunReloading(const BulkSource& source, const MakeAnswerers& make, int fd, OutputBuffer& out,
                              BulkOptions options, const BulkEngine::NoteHandler& onNote,
                              const std::function<void(const Failure&)>& onRefused = {});

}  // namespace Ravek::Ostrel

#endif
