// DatabaseReloader: an Ostrel database answered from while it is replaced,
// for whatever runs long (a lookup or annotate stream, a service).
//
// A database is replaced by renaming a new file over it ("ostrel build",
// "mv"): a new inode at the path, the old mapping still whole. Poll() stats
// the path (at most once a second, unless forced or a reload was requested)
// and, when it names another file than the one answered from, opens that
// file with the checks of opening (with verify, every checksum) and swaps it
// in: Current() gives it from then on, while whoever still holds the old
// engine (a worker answering a block) keeps it alive and answers from it.
//
//  - A new file that fails its checks is refused: the one answered from
//    goes on, LastFailure() says why, and that same file (the same inode,
//    size and modification time) is not opened again until the path
//    changes again or a reload is forced or requested.
//  - A forced or requested reload (SIGHUP) opens the file at the path even
//    when it is the one answered from.
//  - The file answered from written into in place (the same inode with
//    another size or modification time, or QueryEngine::SourceChangedInPlace)
//    is kChangedInPlace: answers may come from a mix of two files, and the
//    caller ends its run (with kDbChangedInUse).
//  - A path that names nothing (the file removed) is no change: the mapping
//    holds the old file whole.
//
// Threads: Poll(), Open() and LastFailure() belong to one thread; Current()
// (an atomic load of a shared_ptr), Reloads(), ReloadFailures() and
// RequestReload() may be called from any, and RequestReload() from a signal
// handler (it only sets an atomic flag).
#ifndef RAVEK_OSTREL_DATABASERELOADER_HH
#define RAVEK_OSTREL_DATABASERELOADER_HH

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <libRavek/RavekFailure.hh>

#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

class DatabaseReloader {
public:
  enum class Event {
    kUnchanged,       // nothing to do (or not looked at: less than the interval since the last look)
    kReloaded,        // a new file is answered from: Current() gives it
    kRefused,         // a new file failed its checks (LastFailure()); the old one goes on
    kChangedInPlace,  // the file answered from was written into: end the run
  };

  // verify: check every checksum of each file opened. interval: the least
  // time between two looks at the path that are not forced.
  DatabaseReloader(std::string path, bool verify);
  DatabaseReloader(std::string path, bool verify, std::chrono::milliseconds interval);
  DatabaseReloader(const DatabaseReloader&) = delete;
  DatabaseReloader& operator=(const DatabaseReloader&) = delete;

  // The first open; false, with LastFailure() set, when the file cannot be
  // answered from.
  bool Open();
  // Why the last open or reload failed.
  const Failure& LastFailure() const { return _failure; }
  // The engine answered from (null before a successful Open()).
  std::shared_ptr<const QueryEngine> Current() const { return _current.load(std::memory_order_acquire); }
  // Looks at the path, as said above: at most once an interval (a second
  // by default) unless force is given or a reload was requested.
  Event Poll(bool force = false);
  // Asks the next Poll() to reload (async-signal-safe).
  void RequestReload() { _requested.store(true, std::memory_order_relaxed); }
  const std::string& Path() const { return _path; }
  // Files swapped in after the first, and new files refused.
  uint64_t Reloads() const { return _reloads.load(std::memory_order_relaxed); }
  uint64_t ReloadFailures() const { return _failures.load(std::memory_order_relaxed); }

private:
  // What stat(2) says of a file: which file it is, and its size and time.
  struct Identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeSeconds = 0, mtimeNanoseconds = 0;
    bool SameFile(const Identity& o) const { return device == o.device && inode == o.inode; }
    bool operator==(const Identity&) const = default;
  };
  static std::optional<Identity> Stat(const std::string& path);
  // Opens the path (seen: its identity before, when it could be had) and
  // swaps it in; false, with _failure set, when it is refused.
  bool Load(const std::optional<Identity>& seen);

  std::string _path;
  bool _verify;
  std::chrono::milliseconds _interval;
  Failure _failure;
  std::atomic<std::shared_ptr<const QueryEngine>> _current;
  std::optional<Identity> _serving;  // the file answered from, as stat saw it before opening
  std::optional<Identity> _refused;  // the last file refused, not tried again unless forced
  std::chrono::steady_clock::time_point _lastLook;
  std::atomic<bool> _requested{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "RequestReload is called from signal handlers");
  std::atomic<uint64_t> _reloads{0}, _failures{0};
};

}  // namespace Ravek::Ostrel

#endif
