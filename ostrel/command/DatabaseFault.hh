// The ostrel command's answer to a database file truncated under it.
//
// A database is memory-mapped; when another program truncates the file (or
// rewrites it in place, which truncates it first), a read of a page past the
// new end raises SIGBUS. The command then ends with one line on standard
// error, "ostrel: " and kDbChangedInUse, and status 2, instead of a bus
// error. Only such a fault is handled (a read past the end of a mapped
// file); any other SIGBUS keeps its default action.
//
// The input of a bulk run (BlockReader), when a regular file, is mapped too
// once the handler is in place: a fault in that mapping (the input file
// truncated while read) ends the run the same way, with kInputChangedInUse.
//
// This is the command's own: the libraries (and the Python module, which
// links them) install no signal handler.
#ifndef RAVEK_OSTREL_COMMAND_DATABASEFAULT_HH
#define RAVEK_OSTREL_COMMAND_DATABASEFAULT_HH

#include <string_view>

namespace Ravek::Ostrel {

inline constexpr std::string_view kInputChangedInUse = "the input file was truncated while it was read";

// Installs the SIGBUS handler for the rest of the run, and turns on the
// mapping of input files; exitStatus is the status it ends the run with.
void EndRunOnDatabaseFault(int exitStatus);

}  // namespace Ravek::Ostrel

#endif
