// Stands in for ostrel/queries/DatabaseReloader.hh until that lands: the
// same interface, the smallest implementation (a new engine opened when the
// file's identity changes or a reload was asked for).
#ifndef RAVEK_OSTREL_SERVICE_RELOADERSHIM_HH
#define RAVEK_OSTREL_SERVICE_RELOADERSHIM_HH

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

// Holds the engine now served and replaces it when Poll finds cause. The mutex guards _current
// alone; _failure, _lastStat and _identity are plain members, so Open, Poll and LastFailure belong
// on one thread, while Current, RequestReload and the two counts may be called from others.
class DatabaseReloader {
public:
  enum class Event { kUnchanged, kReloaded, kRefused, kChangedInPlace };

  DatabaseReloader(std::string path, bool verify) : _path(std::move(path)), _verify(verify) {}
  bool Open()
  {
    auto engine = std::make_shared<QueryEngine>();
    if (!engine->OpenDatabase(_path, _verify)) {
      _failure = engine->LastFailure();
      return false;
    }
    Identity(_identity);
    const std::lock_guard<std::mutex> lock(_mutex);
    _current = std::move(engine);
    return true;
  }
  const Failure& LastFailure() const { return _failure; }
  std::shared_ptr<const QueryEngine> Current() const
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _current;
  }
  Event Poll(bool force = false)
  {
    const auto now = std::chrono::steady_clock::now();
    // Read and cleared in one step, ahead of every return, so one request leads to one reload and
    // a forced Poll uses it up too.
    const bool asked = _requested.exchange(0) != 0;
    if (!force && !asked && now - _lastStat < std::chrono::seconds(1))
      return Event::kUnchanged;
    _lastStat = now;
    std::string identity;
    Identity(identity);
    if (!force && !asked && identity == _identity)
      return Current() && Current()->SourceChangedInPlace() ? Event::kChangedInPlace : Event::kUnchanged;
    auto engine = std::make_shared<QueryEngine>();
    // Recorded before the open and kept even if that fails: a refused file is not tried again
    // until it changes or a reload is asked for, and a file swapped in during the open differs
    // from this identity and is noticed by a later Poll.
    _identity = identity;
    if (!engine->OpenDatabase(_path, _verify)) {
      _failure = engine->LastFailure();
      ++_failures;
      return Event::kRefused;
    }
    {
      // The lock covers the swap and not the open, so Current never waits for a database to load.
      // Holders of the old engine keep it alive through their shared_ptr.
      const std::lock_guard<std::mutex> lock(_mutex);
      _current = std::move(engine);
    }
    ++_reloads;
    return Event::kReloaded;
  }
  void RequestReload() { _requested.store(1); }
  uint64_t Reloads() const { return _reloads; }
  uint64_t ReloadFailures() const { return _failures; }

private:
  void Identity(std::string& out) const
  {
    struct stat st{};
    out = ::stat(_path.c_str(), &st) == 0 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                                              std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_nsec)
                                          : "";
  }
  std::string _path;
  bool _verify;
  Failure _failure;
  mutable std::mutex _mutex;
  std::shared_ptr<const QueryEngine> _current;
  std::atomic<sig_atomic_t> _requested{0};
  std::chrono::steady_clock::time_point _lastStat{};
  std::string _identity;
  std::atomic<uint64_t> _reloads{0}, _failures{0};
};

}  // namespace Ravek::Ostrel

#endif
