// The outermost frame of the commands: an exception that leaves a command's
// code is one line on standard error and the failure status, and the reason
// names what went wrong.
#include <gtest/gtest.h>

#include <errno.h>

#include <filesystem>
#include <functional>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "libRavek/RavekCommandMain.hh"

using Ravek::Ostrel::CommandMain;
using Ravek::Ostrel::ExceptionReason;

namespace {

// The reason is the bare text, without the program's name or a line break, so one string serves
// both the direct call and the command's output. The loop below calls raise twice per case, so it
// must throw the same way each time.
struct Case {
  const char* name;
  std::function<void()> raise;
  std::string reason;
};

const Case kCases[] = {
  {"bad_alloc", [] { throw std::bad_alloc(); }, "out of memory"},
  {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, "out of memory"},
  {"filesystem_error, one path",
   [] { throw std::filesystem::filesystem_error("status", "/tmp/x", std::make_error_code(std::errc::is_a_directory)); },
   "'/tmp/x': Is a directory"},
  {"filesystem_error, two paths",
   [] {
     // Both paths appear quoted in the expected reason, but the text "rename" given to the
     // constructor does not.
     throw std::filesystem::filesystem_error("rename", "a.db", "b.db",
                                             std::make_error_code(std::errc::no_space_on_device));
   },
   "'a.db', 'b.db': No space left on device"},
  {"ios_base::failure with errno",
   [] { throw std::ios_base::failure("underflow", std::error_code(EISDIR, std::system_category())); },
   "read or write failed: Is a directory"},
  {"ios_base::failure of the stream library", [] { throw std::ios_base::failure("basic_ios::clear"); },
   "read or write failed"},
  {"runtime_error over two lines", [] { throw std::runtime_error("first\nsecond"); }, "first second"},
  {"exception without text", [] { throw std::runtime_error(""); }, "unexpected error"},
  {"not an exception class", [] { throw 42; }, "unexpected error"},
};

}  // namespace

TEST(CommandMain, AnExceptionIsOneLineAndTheFailureStatus)
{
  for (const Case& c : kCases) {
    std::exception_ptr error;
    try {
      c.raise();
    } catch (...) {
      // The pointer keeps the exception alive after the handler ends, so its reason can be asked
      // for outside the catch.
      error = std::current_exception();
    }
    EXPECT_EQ(ExceptionReason(error), c.reason) << c.name;

    testing::internal::CaptureStderr();
    // The body would return 0 if raise came back, so a 7 can only be the failure status handed in.
    const int status = CommandMain("prog", 7, [&] {
      c.raise();
      return 0;
    });
    EXPECT_EQ(status, 7) << c.name;
    // Comparing the whole capture also rules out a second line: "first\nsecond" must arrive as
    // "prog: first second\n".
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: " + c.reason + "\n") << c.name;
  }
}

TEST(CommandMain, WithoutAnExceptionTheBodysStatusPassesSilently)
{
  for (int status : {0, 1, 2}) {
    testing::internal::CaptureStderr();
    // 9 is none of the body's statuses, so a 1 or 2 replaced by the failure status would show.
    EXPECT_EQ(CommandMain("prog", 9, [&] { return status; }), status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}
