// Writing a file so that it is replaced whole or not at all.
//
//     Ravek::AtomicFile file;
//     if (!file.Open(path)) { ... Describe(file.LastFailure()) ... }
//     table.Write(file.Stream());
//     if (!file.Commit()) { ... Describe(file.LastFailure()) ... }
//
// Open() prepares the output, Stream() (or Descriptor()) takes the content,
// Commit() makes it the file's content and says whether every step worked;
// an AtomicFile destroyed without a successful Commit() leaves the path as it
// was. LastFailure() is the failure as a record: status Unopened for a path
// that cannot be opened for writing, Unwritable for a failure of writing,
// syncing, closing or renaming, Refused for a misuse (opening twice,
// committing what is not open); path the file to be written; its reason,
// the whole of Describe() of it, names the step that failed, the file and
// the system's reason.
//
// Where the path is a regular file, or names nothing yet, the content goes to
// a temporary file in the same directory, named
//
//     NAME.tmp.XXXXXX     (NAME the file's own name, XXXXXX six random
//                          letters and digits from mkstemp(3))
//
// which Commit() flushes, fsync()s, closes and renames over NAME, then
// fsync()s the directory. A reader opening the path at any moment finds the
// old file or the new one, whole; a run killed on the way leaves at most its
// temporary file beside the old file. Every writer gets a temporary name of
// its own, so two runs saving to one path at once never write into one file:
// the path ends up holding one of the two contents whole (the last rename).
// Temporary files are removed by the run that made them when it fails or
// gives up; files of the pattern left by other runs are never touched (they
// may be another run's, still being written). NAME is shortened in the
// temporary name when NAME.tmp.XXXXXX would be longer than 255 bytes.
//
// What the replaced file keeps, and what it does not:
//  - Its permission bits, and its owner and group where the process may set
//    them (a user may give a file only to a group of their own; otherwise
//    the new file belongs to the user who wrote it). A new file gets the mode
//    that creating it with mode 0666 gives: 0666 less the umask.
//  - A symbolic link stays a link: the file it resolves to (through any chain
//    of links) is replaced, in that file's own directory. A link to nothing
//    creates the file it names.
//  - Other hard links to the old file keep the old content: the path names a
//    new file afterwards. ACLs and extended attributes are not carried over.
//
// A regular file is only ever replaced by that rename, never written into:
// a program that has the old file open or memory-mapped keeps reading the
// old content, whole, and a save that fails on the way (a full disk, a
// file-size limit) leaves the old file byte for byte. Where that cannot be
// done the save fails, says why and leaves the file as it was:
//  - the directory does not take the temporary file (no write permission on
//    the directory, a read-only mount), even when the file itself could be
//    written;
//  - the rename is refused (another user's file in a sticky directory such
//    as /tmp, a file that is a mount point of its own).
//
// Only a path that is not a regular file is written in place, through an
// ordinary open for writing:
//  - A path that exists and is not a regular file (a device such as /dev/full
//    or /dev/stdout, a FIFO, a terminal) is opened for writing as it is and
//    written; nothing is ever renamed over it.
//  - A path reached through a descriptor link of /proc (/dev/stdout,
//    /dev/fd/N, /proc/self/fd/N) is written through that link, so that the
//    open file behind the descriptor receives the content even when it is a
//    regular file.
// A failure after writing in place has begun leaves there what was written.
//
// An existing regular file the process may not write (by its effective user
// and groups) is a failure: it is neither replaced nor changed. A directory,
// a missing directory and a path the process may not search are failures
// too, and nothing is created then.
//
// Every message of a failure that leaves an existing file as it was ends
// with "; 'PATH' is unchanged".
//
// The object is used by one thread; it is neither copied nor moved.
#ifndef RAVEK_ATOMICFILE_HH
#define RAVEK_ATOMICFILE_HH

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "RavekFailure.hh"

namespace Ravek {

class AtomicFile {
public:
  AtomicFile();
  // Discards what was written unless Commit() succeeded (see Discard()).
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Prepares writing path: creates the temporary file, or opens the path for
  // writing in place (a FIFO blocks here until a reader opens it, as any
  // open for writing does). False, with LastFailure() set, when the path
  // cannot be written; nothing is then created or changed. An object is
  // opened once.
  bool Open(const std::string& path);

  // The stream that takes the content: binary, buffered, failed (badbit)
  // before a successful Open() and after the first failed write; a write
  // failure's reason is kept for LastFailure().
  std::ostream& Stream();

  // The descriptor written to (-1 when not open), for writers that want one
  // (a compressor over the descriptor, say). Flush Stream() before writing
  // here when both are used; do not close the descriptor or seek elsewhere
  // than its end.
  int Descriptor() const;

  // Makes the content the file's: flushes the stream, fsync()s, closes,
  // renames the temporary file over the path and fsync()s the directory (in
  // place: flushes, fsync()s a regular file, closes). True when every step
  // worked and no write to the stream failed before. On a failure before the
  // rename the temporary file is removed and the path is as it was;
  // LastFailure() says what failed. A failed fsync() of the directory after the rename
  // is reported too: the path then already names the new file, but the
  // rename may not survive a crash. Calling it again returns false.
  bool Commit();

  // Gives up: closes the output and removes the temporary file; a path being
  // written in place keeps what has reached it. The destructor does this.
  void Discard();

  // Why the last Open() or Commit() failed, as a record (status None when
  // nothing failed); its reason, which Describe() gives whole, names the
  // step, the file and the system's message.
  const Ostrel::Failure& LastFailure() const;

  // True after Open() when the content is written in place (see above)
  // rather than through a temporary file.
  bool InPlace() const;

  // The temporary file being written (empty when writing in place or not
  // open).
  const std::string& TemporaryPath() const;

  // Whether writing path would write into the existing file other names:
  // both lead (through any symbolic and descriptor links) to one regular
  // file, the same device and inode. A save to an input of the run that is
  // about to read it would replace what it reads. False when either names
  // nothing, or something other than a regular file (a terminal, a pipe).
  static bool SameFile(const std::string& path, const std::string& other);

  // Whether fileName (a name without directory) is one that AtomicFile gives
  // to its temporary files for a target called targetName.
  static bool IsTemporaryName(std::string_view fileName, std::string_view targetName);

private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace Ravek

#endif
