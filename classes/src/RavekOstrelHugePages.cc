#include "RavekOstrelHugePages.hh"

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace Ravek::Ostrel {

void RestartWithHugePages(char* argv[])
{
  const char* current = getenv("GLIBC_TUNABLES");
  std::string tunables = current ? current : "";
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos)
    return;
  tunables += tunables.empty() ? "glibc.malloc.hugetlb=1" : ":glibc.malloc.hugetlb=1";
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0)
    return;
  execv("/proc/self/exe", argv);
  // Not restarted: go on as we are, without leaving the tunable behind for
  // programs this one might start.
  if (current)
    setenv("GLIBC_TUNABLES", current, 1);
  else
    unsetenv("GLIBC_TUNABLES");
}

}  // namespace Ravek::Ostrel
