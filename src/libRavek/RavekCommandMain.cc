#include "libRavek/RavekCommandMain.hh"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ios>
#include <new>
#include <system_error>

namespace Ravek::Ostrel {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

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
  std::exception_ptr error;
  try {
    return body();
  } catch (...) {
    error = std::current_exception();
  }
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
