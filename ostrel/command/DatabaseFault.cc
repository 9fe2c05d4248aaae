#include "ostrel/command/DatabaseFault.hh"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ostrel/bulk/BlockReader.hh"
#include "ostrel/database/DbFile.hh"

namespace Ravek::Ostrel {

namespace {

// Made before the handler is installed: the handler only calls write(2) and
// _exit(2), which are async-signal-safe.
char gMessage[256];
size_t gMessageSize = 0;
char gInputMessage[256];
size_t gInputMessageSize = 0;
int gExitStatus = 2;

void OnBusError(int, siginfo_t* info, void*)
{
  // BUS_ADRERR: the page lies past the end of the file behind the mapping.
  if (info != nullptr && info->si_code == BUS_ADRERR) {
    if (BlockReader::InMapping(info->si_addr))
      (void)!::write(STDERR_FILENO, gInputMessage, gInputMessageSize);
    else
      (void)!::write(STDERR_FILENO, gMessage, gMessageSize);
    ::_exit(gExitStatus);
  }
  // Anything else gets the default action (SA_RESETHAND has restored it):
  // the signal, blocked while this runs, is delivered again on return.
  ::raise(SIGBUS);
}

// "ostrel: " and what into message, with a newline; its size.
size_t MakeMessage(char (&message)[256], std::string_view what)
{
  constexpr std::string_view kPrefix = "ostrel: ";
  const size_t text = std::min(what.size(), sizeof message - kPrefix.size() - 1);
  std::memcpy(message, kPrefix.data(), kPrefix.size());
  std::memcpy(message + kPrefix.size(), what.data(), text);
  message[kPrefix.size() + text] = '\n';
  return kPrefix.size() + text + 1;
}

}  // namespace

void EndRunOnDatabaseFault(int exitStatus)
{
  gMessageSize = MakeMessage(gMessage, kDbChangedInUse);
  gInputMessageSize = MakeMessage(gInputMessage, kInputChangedInUse);
  gExitStatus = exitStatus;

  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
  BlockReader::MapRegularFiles(true);
}

}  // namespace Ravek::Ostrel
