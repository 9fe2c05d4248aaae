#include "RavekReadableFile.hh"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Ravek {

bool OpenForReading(std::ifstream& is, const std::string& path, const std::string& what, std::string& error)
{
  is.open(path);
  const int openError = errno;
  struct stat st;
  if (is && !(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return true;
  error = "cannot open " + what + " '" + path + "': " + std::strerror(is ? EISDIR : openError);
  return false;
}

}  // namespace Ravek
