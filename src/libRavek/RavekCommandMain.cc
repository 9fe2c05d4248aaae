#include "libRavek/RavekCommandMain.hh"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <new>
#include <system_error>

namespace Ravek::Ostrel {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

// Memory held back for the way out of a failed allocation. Throwing
// std::bad_alloc allocates the exception object with malloc, and libstdc++'s
// emergency pool for that is itself allocated at start-up, so a process
// started at the edge of its address space may have none: the throw would
// then end in std::terminate. The first failed allocation releases this
// reserve before it throws, which leaves room for the exception and for
// unwinding to the outermost frame.
constexpr size_t kReserveBytes = size_t{64} << 10;
void* reserve = nullptr;

void ReleaseReserveAndThrow()
{
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

std::string Quoted(const std::filesystem::path& path)
{
  return "'" + path.string() + "'";
}

std::string FilesystemReason(const std::filesystem::filesystem_error& e)
{
  std::string paths;
  if (!e.path1().empty())
    paths = Quoted(e.path1());
  if (!e.path2().empty())
    paths += (paths.empty() ? "" : ", ") + Quoted(e.path2());
  return paths.empty() ? e.code().message() : paths + ": " + e.code().message();
}

std::string StreamReason(const std::ios_base::failure& e)
{
  std::string reason = "read or write failed";
  // The library's own category says only "iostream error"; an errno value
  // (system or generic category) says what the system refused.
  if (e.code() && e.code().category() != std::iostream_category())
    reason += ": " + e.code().message();
  return reason;
}

std::string Reason(const std::exception_ptr& error)
{
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::filesystem::filesystem_error& e) {
    return FilesystemReason(e);
  } catch (const std::ios_base::failure& e) {
    return StreamReason(e);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? "unexpected error" : what;
  } catch (...) {
    return "unexpected error";
  }
}

}  // namespace

std::string ExceptionReason(const std::exception_ptr& error)
{
  std::string reason = Reason(error);
  for (char& c : reason)
    if (c == '\n' || c == '\r')
      c = ' ';
  return reason;
}

int CommandMain(const char* program, int failureStatus, const std::function<int()>& body) noexcept
{
  std::signal(SIGXFSZ, SIG_IGN);
  reserve = std::malloc(kReserveBytes);
  if (reserve == nullptr) {
    std::fprintf(stderr, "%s: %s\n", program, kOutOfMemory);
    return failureStatus;
  }
  const std::new_handler previous = std::set_new_handler(ReleaseReserveAndThrow);
  const auto restore = [previous] {
    std::set_new_handler(previous);
    std::free(reserve);
    reserve = nullptr;
  };
  std::exception_ptr error;
  try {
    const int status = body();
    restore();
    return status;
  } catch (...) {
    error = std::current_exception();
  }
  restore();
  // Composing the reason allocates; when even that fails, memory is what
  // ran out.
  try {
    const std::string reason = ExceptionReason(error);
    std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
  } catch (...) {
    std::fprintf(stderr, "%s: %s\n", program, kOutOfMemory);
  }
  return failureStatus;
}

}  // namespace Ravek::Ostrel
