#include "ostrel/queries/DatabaseReloader.hh"

#include <sys/stat.h>

#include <utility>

namespace Ravek::Ostrel {

DatabaseReloader::DatabaseReloader(std::string path, bool verify)
  : DatabaseReloader(std::move(path), verify, std::chrono::seconds(1))
{}

DatabaseReloader::DatabaseReloader(std::string path, bool verify, std::chrono::milliseconds interval)
  : _path(std::move(path)), _verify(verify), _interval(interval)
{}

std::optional<DatabaseReloader::Identity> DatabaseReloader::Stat(const std::string& path)
{
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return std::nullopt;
  return Identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                  static_cast<uint64_t>(status.st_size), static_cast<int64_t>(status.st_mtim.tv_sec),
                  static_cast<int64_t>(status.st_mtim.tv_nsec)};
}

bool DatabaseReloader::Load(const std::optional<Identity>& seen)
{
  // The identity is taken before opening: when the path is renamed over in
  // between, the next look sees another file than the one recorded and
  // opens the path once more, which costs a reload, never a missed one.
  auto engine = std::make_shared<QueryEngine>();
  if (!engine->OpenDatabase(_path, _verify)) {
    _failure = engine->LastFailure();
    _refused = seen;
    return false;
  }
  _failure = {};
  _serving = seen;
  _refused.reset();
  _current.store(std::move(engine), std::memory_order_release);
  return true;
}

bool DatabaseReloader::Open()
{
  _lastLook = std::chrono::steady_clock::now();
  _requested.store(false, std::memory_order_relaxed);
  return Load(Stat(_path));
}

DatabaseReloader::Event DatabaseReloader::Poll(bool force)
{
  if (_requested.exchange(false, std::memory_order_relaxed))
    force = true;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - _lastLook < _interval)
    return Event::kUnchanged;
  _lastLook = now;
  const std::optional<Identity> seen = Stat(_path);
  if (seen && _serving && seen->SameFile(*_serving)) {
    const std::shared_ptr<const QueryEngine> current = Current();
    if (*seen != *_serving || (current && current->SourceChangedInPlace()))
      return Event::kChangedInPlace;
    if (!force)
      return Event::kUnchanged;
  } else if (!force && (!seen || (_refused && *seen == *_refused))) {
    // Removed (the mapping holds the old file), or the file refused last.
    return Event::kUnchanged;
  }
  const bool first = Current() == nullptr;
  if (!Load(seen)) {
    _failures.fetch_add(1, std::memory_order_relaxed);
    return Event::kRefused;
  }
  if (!first)
    _reloads.fetch_add(1, std::memory_order_relaxed);
  return Event::kReloaded;
}

}  // namespace Ravek::Ostrel
