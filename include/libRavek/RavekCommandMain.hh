// The outermost frame of a command's main(). Whatever escapes the command's
// own code (std::bad_alloc when the address space runs out, an I/O error
// thrown by a stream, anything) ends the run as an ordinary failure: one line
// "PROGRAM: REASON" on standard error and the command's failure status,
// never std::terminate's abort. By then the stack is unwound, so every
// object the command made is destroyed; a command that writes its files
// only through saves that replace them whole leaves them as they were. A
// write past the file-size limit is an ordinary failure too, never a death
// by SIGXFSZ.
#ifndef RAVEK_OSTREL_COMMANDMAIN_HH
#define RAVEK_OSTREL_COMMANDMAIN_HH

#include <exception>
#include <functional>
#include <string>

namespace Ravek::Ostrel {

// The reason an exception gives, in words, on one line:
//   std::bad_alloc                      "out of memory"
//   std::filesystem::filesystem_error   "'PATH': " (or "'PATH1', 'PATH2': ") and the system's text
//   std::ios_base::failure              "read or write failed", then ": " and the system's text
//                                       when the error carries an errno value
//   other std::exception                what(), or "unexpected error" when that is empty
//   anything else                       "unexpected error"
// Line breaks inside a reason become spaces.
std::string ExceptionReason(const std::exception_ptr& error);

// Returns body(), with SIGXFSZ ignored for the whole run: a write past the
// file-size limit (ulimit -f) then fails with EFBIG, which the command
// reports on one line (and a save removes its temporary file), instead of
// the signal killing the process with nothing said. When an exception
// leaves body, writes
// "PROGRAM: REASON\n" (the reason as ExceptionReason gives it) to standard
// error and returns failureStatus.
int CommandMain(const char* program, int failureStatus, const std::function<int()>& body) noexcept;

}  // namespace Ravek::Ostrel

#endif
