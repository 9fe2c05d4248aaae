// Logging through syslog(3).
//
// Open() sets the identity, option bits and facility once per process;
// Log() sends one record at a priority. A record carries the source file,
// line and function of the logging statement and the printf-formatted
// message; it is rendered as "file:line function: message".
//
// Tests and embedding programs can capture the records instead of sending
// them to syslog by installing a sink with SetSink().
#ifndef RAVEK_SYSLOGGER_HH
#define RAVEK_SYSLOGGER_HH

#include <functional>
#include <string>

namespace Ravek {

class SysLogger {
public:
  struct Record {
    std::string file;
    int line = 0;
    std::string function;
    int priority = 0;
    std::string message;  // the format with its arguments applied
  };
  using Sink = std::function<void(const Record&)>;

  // openlog(3) with ident, the option bits (LOG_PID, LOG_PERROR, ...) and the
  // facility named by facilityName ("user", "daemon", "local0".."local7",
  // ...). An unknown facility name logs to "user" and returns false.
  static bool Open(const char* ident, int options, const std::string& facilityName);

  // One record. The result is only informative: false when the format could
  // not be applied.
  static bool Log(const std::string& file, int line, const std::string& function, int priority,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));

  // Installs a sink that receives every record instead of syslog; an empty
  // sink restores syslog. Returns the previous sink.
  static Sink SetSink(Sink sink);
};

}  // namespace Ravek

#endif
