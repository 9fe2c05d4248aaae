/*
 * Opens a file for reading and reports a failed open, or a path that is a directory, as one
 * ready-worded failure.
 */
#include "RavekReadableFile.hh"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Ravek {

bool OpenForReading(std::ifstream& is, const std::string& path, const std::string& what, Ostrel::Failure& failure)
{
  is.open(path);
  // Taken before stat runs, which may overwrite errno.
  const int openError = errno;
  struct stat st;
  if (is && !(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return true;
  failure = {Ostrel::FailureStatus::Unopened, path, std::nullopt,
             "cannot open " + what + " '" + path + "': " + std::strerror(is ? EISDIR : openError),
             Ostrel::FailureWording::ReasonWhole};
  return false;
}

}  // namespace Ravek
