// Transparent huge pages for the heap of a command.
//
// The databases are hundreds of thousands of small hash-map nodes and tens of
// thousands of per-AS tables: building them touches 100 MB or more of fresh
// memory, and on virtual machines the page faults cost more than the work
// itself (building the AS-to-prefix database of a full table: 0.7 s with
// 4 KB pages, 0.06 s with huge pages). glibc's malloc backs its heap with
// huge pages when the tunable glibc.malloc.hugetlb=1 is set, and tunables
// are read only when a process starts, so the command restarts itself once
// with the tunable added.
#ifndef RAVEK_OSTREL_HUGEPAGES_HH
#define RAVEK_OSTREL_HUGEPAGES_HH

namespace Ravek::Ostrel {

// Re-executes the running program (/proc/self/exe) with the same arguments
// and glibc.malloc.hugetlb=1 added to GLIBC_TUNABLES, unless the tunable is
// already named there: by the restarted process itself, or by a user who
// wants none (GLIBC_TUNABLES=glibc.malloc.hugetlb=0). Returns only when it
// did not restart, which is harmless: the program then runs with ordinary
// pages.
void RestartWithHugePages(char* argv[]);

}  // namespace Ravek::Ostrel

#endif
