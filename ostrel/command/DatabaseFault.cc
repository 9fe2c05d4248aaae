#include "ostrel/command/DatabaseFault.hh"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ostrel/database/DbFile.hh"

namespace Ravek::Ostrel {

namespace {

// Made before the handler is installed: the handler only calls write(2) and
// _exit(2), which are async-signal-safe.
char gMessage[256];
size_t gMessageSize = 0;
int gExitStatus = 2;

void OnBusError(int, siginfo_t* info, void*)
{
  // BUS_ADRERR: the page lies past the end of the file behind the mapping.
  if (info != nullptr && info->si_code == BUS_ADRERR) {
    (void)!::write(STDERR_FILENO, gMessage, gMessageSize);
    ::_exit(gExitStatus);
  }
  // Anything else gets the default action (SA_RESETHAND has restored it):
  // the signal, blocked while this runs, is delivered again on return.
  ::raise(SIGBUS);
}

}  // namespace

void EndRunOnDatabaseFault(int exitStatus)
{
  constexpr std::string_view kPrefix = "ostrel: ";
  const size_t text = std::min(kDbChangedInUse.size(), sizeof gMessage - kPrefix.size() - 1);
  std::memcpy(gMessage, kPrefix.data(), kPrefix.size());
  std::memcpy(gMessage + kPrefix.size(), kDbChangedInUse.data(), text);
  gMessage[kPrefix.size() + text] = '\n';
  gMessageSize = kPrefix.size() + text + 1;
  gExitStatus = exitStatus;

  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace Ravek::Ostrel
