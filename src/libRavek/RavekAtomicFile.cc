#include "RavekAtomicFile.hh"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <streambuf>
#include <system_error>
#include <vector>

namespace Ravek {

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr std::string_view kTemporaryRandom = "XXXXXX";  // mkstemp(3) fills it in
constexpr size_t kNameMax = 255;  // bytes of one file name (NAME_MAX)
constexpr int kMaxLinks = 40;  // links followed before giving up, as the kernel does
constexpr size_t kBufferSize = size_t{1} << 16;

std::string Message(int err) { return std::generic_category().message(err); }

// "dir/" of "dir/name" ("" for a bare name, "/" for "/name").
std::string DirectoryPart(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The part of a target's name that starts its temporary files' names, short
// enough that the whole temporary name is a valid file name.
std::string_view TemporaryStem(std::string_view name)
{
  return name.substr(0, std::min(name.size(), kNameMax - kTemporaryInfix.size() - kTemporaryRandom.size()));
}

// Writes all size bytes, completing short writes and retrying interrupted
// ones: 0, or the errno of the failure.
int WriteAll(int fd, const char* data, size_t size)
{
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<size_t>(put);
    } else if (put == 0) {
      return EIO;  // nothing taken: looping would never end
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// The mode creat(2) would give a new file asked for with 0666. The umask is
// read from /proc where it can be: setting it to read it back would change
// it for every thread of the process meanwhile.
mode_t NewFileMode()
{
  unsigned mask = 0;
  std::ifstream status("/proc/self/status");
  std::string line;
  bool found = false;
  while (!found && std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      found = std::sscanf(line.c_str() + 6, "%o", &mask) == 1;
  }
  if (!found) {
    mask = ::umask(022);
    ::umask(static_cast<mode_t>(mask));
  }
  return static_cast<mode_t>(0666 & ~mask);
}

// A symbolic link of /proc (/proc/self/fd/N, reached also as /dev/stdout or
// /dev/fd/N) stands for an open file, not for the name its text shows: the
// file may be unnamed, deleted or another namespace's.
bool IsProcLink(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct statfs fs;
  const bool proc = ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
  ::close(fd);
  return proc;
}

// Where a path leads: the name of the file it resolves to after following
// every symbolic link (or of the file a link to nothing would create), and
// that file's status.
struct Resolved {
  std::string path;
  bool exists = false;
  bool procLink = false;  // the path runs through a link of /proc: use it as given
  struct stat status {};
};

// 0, or the errno of the failure.
int Resolve(const std::string& path, Resolved& out)
{
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno != ENOENT)
        return errno;
      out.path = current;
      return 0;
    }
    if (!S_ISLNK(status.st_mode)) {
      out.path = current;
      out.exists = true;
      out.status = status;
      return 0;
    }
    if (IsProcLink(current)) {
      out.path = path;
      out.procLink = true;
      return 0;
    }
    std::vector<char> text(static_cast<size_t>(std::max<off_t>(status.st_size, 255)) + 1);
    ssize_t length;
    while ((length = ::readlink(current.c_str(), text.data(), text.size())) == static_cast<ssize_t>(text.size()))
      text.resize(text.size() * 2);
    if (length < 0)
      return errno;
    const std::string target(text.data(), static_cast<size_t>(length));
    // A relative link is read from the link's own directory; the kernel
    // resolves "dir/../x" as that directory's parent, as the link means.
    if (target.empty())
      return ENOENT;
    current = target.front() == '/' ? target : DirectoryPart(current) + target;
  }
  return ELOOP;
}

// A stream buffer that writes to a descriptor and remembers the first
// failure; after it nothing more is written.
class DescriptorBuffer : public std::streambuf {
public:
  DescriptorBuffer() : _space(kBufferSize) {}

  void Attach(int fd)
  {
    _fd = fd;
    setp(_space.data(), _space.data() + _space.size());
  }
  void Detach()
  {
    _fd = -1;
    setp(nullptr, nullptr);
  }
  int Error() const { return _error; }

  // Writes out what is buffered.
  bool Drain()
  {
    if (_fd < 0 || _error != 0)
      return false;
    _error = WriteAll(_fd, pbase(), static_cast<size_t>(pptr() - pbase()));
    if (_error != 0) {
      setp(nullptr, nullptr);
      return false;
    }
    setp(_space.data(), _space.data() + _space.size());
    return true;
  }

protected:
  int_type overflow(int_type ch) override
  {
    if (!Drain())
      return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    const auto size = static_cast<size_t>(n);
    if (size == 0)
      return 0;  // write(nullptr, 0) is allowed; memcpy from nullptr is not
    if (size > static_cast<size_t>(epptr() - pptr())) {
      if (!Drain())
        return 0;
      if (size >= _space.size()) {
        _error = WriteAll(_fd, s, size);
        return _error == 0 ? n : 0;
      }
    }
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(size));
    return n;
  }

  int sync() override { return Drain() ? 0 : -1; }

private:
  std::vector<char> _space;
  int _fd = -1;
  int _error = 0;
};

}  // namespace

struct AtomicFile::State {
  DescriptorBuffer buffer;
  std::ostream stream{&buffer};
  std::string target;  // the file that receives the content
  std::string temporary;  // our temporary file while it exists
  bool targetExisted = false;
  bool opened = false;
  bool inPlace = false;
  bool finished = false;  // committed or discarded
  int fd = -1;
  int directoryFd = -1;  // the target's directory, to sync the rename
  std::string asked;  // the path given to Open()
  Ostrel::Failure failure;  // its reason is the whole message

  State() { stream.setstate(std::ios::badbit); }

  // Sets the failure; a file that existed and was not written into is said to
  // be unchanged (a failure before the rename, or of a refused rename).
  bool Fail(const std::string& what, int err = 0, Ostrel::FailureStatus status = Ostrel::FailureStatus::Unwritable)
  {
    std::string error = err != 0 ? what + ": " + Message(err) : what;
    if (targetExisted && !inPlace)
      error += "; '" + target + "' is unchanged";
    failure = {status, target.empty() ? asked : target, std::nullopt, std::move(error),
               Ostrel::FailureWording::ReasonWhole};
    return false;
  }
  bool FailOpen(const std::string& what, int err) { return Fail(what, err, Ostrel::FailureStatus::Unopened); }

  // Whether the target's directory has the sticky bit.
  bool StickyDirectory() const
  {
    struct stat status;
    return directoryFd >= 0 && ::fstat(directoryFd, &status) == 0 && (status.st_mode & S_ISVTX) != 0;
  }

  void Attach(int descriptor)
  {
    fd = descriptor;
    buffer.Attach(fd);
    stream.clear();
  }

  bool OpenInPlace(const std::string& path)
  {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
      return FailOpen("cannot open '" + path + "' for writing", errno);
    target = path;
    inPlace = true;
    Attach(descriptor);
    return true;
  }

  bool OpenTemporary(const Resolved& resolved)
  {
    const std::string directory = DirectoryPart(resolved.path);
    std::string name = directory;
    name.append(TemporaryStem(NamePart(resolved.path))).append(kTemporaryInfix).append(kTemporaryRandom);
    const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    target = resolved.path;
    targetExisted = resolved.exists;
    if (descriptor < 0) {
      // Even where the file itself could be written, it is never written
      // into: a failure halfway would leave it cut, and programs that have
      // it mapped would read a mix of both contents or fault.
      const int err = errno;
      const std::string where = directory.empty() ? std::string(".") : directory;
      if (!resolved.exists)
        return FailOpen("cannot create a file in '" + where + "'", err);
      return FailOpen("cannot create a temporary file in '" + where + "' to replace '" + target +
                    "' (a file is only ever replaced by renaming a new one over it)",
                  err);
    }
    temporary = name;
    Attach(descriptor);

    // mkstemp makes the file 0600: give it the old file's mode (after its
    // owner and group, since a change of owner clears set-id bits), or a new
    // file's. Owner and group are kept only where the process may set them.
    if (resolved.exists && ::fchown(fd, resolved.status.st_uid, resolved.status.st_gid) != 0)
      (void)!::fchown(fd, static_cast<uid_t>(-1), resolved.status.st_gid);
    const mode_t mode = resolved.exists ? resolved.status.st_mode & 07777 : NewFileMode();
    if (::fchmod(fd, mode) != 0 && errno != EPERM) {
      const int err = errno;
      Discard();
      return FailOpen("cannot set the mode of '" + name + "'", err);
    }
    directoryFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return true;
  }

  // Flushes the stream; true when every write reached the descriptor.
  bool Flush(const std::string& written)
  {
    if (!stream.fail() && buffer.pubsync() == 0)
      return true;
    if (buffer.Error() != 0)
      return Fail("cannot write '" + written + "'", buffer.Error());
    return Fail("writing '" + written + "' failed");
  }

  // fsync(2) for a regular file; other files (devices, FIFOs) have nothing
  // to sync.
  bool Sync(int descriptor, const std::string& file)
  {
    struct stat status;
    if (::fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode))
      return true;
    if (::fsync(descriptor) != 0)
      return Fail("cannot sync '" + file + "'", errno);
    return true;
  }

  bool Close(const std::string& file)
  {
    const int descriptor = fd;
    fd = -1;
    buffer.Detach();
    // Linux releases the descriptor even when close() is interrupted.
    if (::close(descriptor) != 0 && errno != EINTR)
      return Fail("cannot close '" + file + "'", errno);
    return true;
  }

  bool CommitTemporary()
  {
    if (!Flush(temporary) || !Sync(fd, temporary) || !Close(temporary))
      return false;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const int err = errno;
      // A sticky directory keeps other users' files from being replaced, and
      // a file that is a mount point of its own cannot be renamed over; the
      // file is then left as it is, never written into instead.
      std::string why;
      if (targetExisted && err == EBUSY)
        why = " (it is a mount point: a file mounted on its own cannot be replaced)";
      else if (targetExisted && (err == EPERM || err == EACCES) && StickyDirectory())
        why = " (the directory is sticky: only the file's owner may replace it)";
      return Fail("cannot rename '" + temporary + "' over '" + target + "'" + why, err);
    }
    temporary.clear();
    targetExisted = false;  // replaced: from here on nothing is "unchanged"
    if (directoryFd >= 0 && ::fsync(directoryFd) != 0 && errno != EINVAL && errno != ENOTSUP)
      return Fail("'" + target + "' is replaced, but its directory cannot be synced", errno);
    return true;
  }

  bool CommitInPlace() { return Flush(target) && Sync(fd, target) && Close(target); }

  void Discard()
  {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
    buffer.Detach();
    stream.setstate(std::ios::badbit);
    if (!temporary.empty())
      ::unlink(temporary.c_str());
    temporary.clear();
    targetExisted = false;  // replaced: from here on nothing is "unchanged"
    if (directoryFd >= 0)
      ::close(directoryFd);
    directoryFd = -1;
    finished = true;
  }
};

AtomicFile::AtomicFile() : _state(std::make_unique<State>()) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open(const std::string& path)
{
  State& s = *_state;
  if (s.opened)
    return s.Fail("'" + path + "': this file was opened before", 0, Ostrel::FailureStatus::Refused);
  s.opened = true;
  s.asked = path;
  s.failure = {};
  if (path.empty())
    return s.FailOpen("'': no such file", ENOENT);

  Resolved resolved;
  if (const int err = Resolve(path, resolved); err != 0)
    return s.FailOpen("cannot reach '" + path + "'", err);
  if (resolved.procLink || (resolved.exists && !S_ISREG(resolved.status.st_mode)))
    return s.OpenInPlace(resolved.path);
  if (resolved.path.back() == '/')
    return s.FailOpen("cannot create '" + path + "'", EISDIR);
  if (resolved.exists && ::faccessat(AT_FDCWD, resolved.path.c_str(), W_OK, AT_EACCESS) != 0)
    return s.FailOpen("cannot write '" + resolved.path + "'", errno);
  return s.OpenTemporary(resolved);
}

std::ostream& AtomicFile::Stream() { return _state->stream; }

int AtomicFile::Descriptor() const { return _state->fd; }

bool AtomicFile::Commit()
{
  State& s = *_state;
  if (!s.opened || s.finished || s.fd < 0)
    return s.Fail("'" + s.target + "': not open for writing", 0, Ostrel::FailureStatus::Refused);
  const bool committed = s.inPlace ? s.CommitInPlace() : s.CommitTemporary();
  s.Discard();
  return committed;
}

void AtomicFile::Discard() { _state->Discard(); }

const Ostrel::Failure& AtomicFile::LastFailure() const { return _state->failure; }

bool AtomicFile::InPlace() const { return _state->inPlace; }

const std::string& AtomicFile::TemporaryPath() const { return _state->temporary; }

bool AtomicFile::SameFile(const std::string& path, const std::string& other)
{
  struct stat a, b;
  return !path.empty() && !other.empty() && ::stat(path.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 &&
         S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool AtomicFile::IsTemporaryName(std::string_view fileName, std::string_view targetName)
{
  const std::string_view stem = TemporaryStem(targetName);
  const size_t size = stem.size() + kTemporaryInfix.size() + kTemporaryRandom.size();
  if (stem.empty() || fileName.size() != size || fileName.substr(0, stem.size()) != stem ||
      fileName.substr(stem.size(), kTemporaryInfix.size()) != kTemporaryInfix)
    return false;
  const std::string_view random = fileName.substr(size - kTemporaryRandom.size());
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

}  // namespace Ravek
