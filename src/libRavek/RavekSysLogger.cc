/*
 * Formats printf-style messages and hands them to a replaceable sink or, without one, to syslog.
 * Log builds the text first and then looks at the one sink of the process. Open sets identity and
 * facility for the syslog path only, while SetSink redirects the records that follow it.
 */
#include "RavekSysLogger.hh"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <utility>

namespace Ravek {

namespace {

struct FacilityName {
  std::string_view name;
  int facility;
};

constexpr FacilityName kFacilities[] = {
  {"auth", LOG_AUTH},     {"authpriv", LOG_AUTHPRIV}, {"cron", LOG_CRON},     {"daemon", LOG_DAEMON},
  {"ftp", LOG_FTP},       {"kern", LOG_KERN},         {"lpr", LOG_LPR},       {"mail", LOG_MAIL},
  {"news", LOG_NEWS},     {"syslog", LOG_SYSLOG},     {"user", LOG_USER},     {"uucp", LOG_UUCP},
  {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},     {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},
  {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},     {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
};

SysLogger::Sink& CurrentSink()
{
  static SysLogger::Sink sink;
  return sink;
}

}  // namespace

bool SysLogger::Open(const char* ident, int options, const std::string& facilityName)
{
  // openlog keeps the pointer, so the identity must outlive every record.
  static std::string s_ident;
  s_ident = ident ? ident : "";
  int facility = LOG_USER;
  bool known = false;
  // An unknown name still opens the log, under LOG_USER; false only tells the caller that the name
  // did not match.
  for (const auto& f : kFacilities) {
    if (f.name == facilityName) {
      facility = f.facility;
      known = true;
      break;
    }
  }
  openlog(s_ident.c_str(), options, facility);
  return known;
}

bool SysLogger::Log(const std::string& file, int line, const std::string& function, int priority,
                    const char* format, ...)
{
  std::string message;
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring call uses up its argument list, so it gets a copy and args stays fresh for the
  // second call.
  va_copy(copy, args);
  int len = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (len >= 0) {
    // vsnprintf also writes a terminating null: a text of 3 characters is formatted into 4 bytes,
    // then cut back to 3.
    message.resize(static_cast<size_t>(len) + 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<size_t>(len));
  }
  va_end(args);
  if (len < 0)
    return false;

  if (const Sink& sink = CurrentSink()) {
    sink(Record{file, line, function, priority, message});
    return true;
  }
  syslog(priority, "%s:%d %s: %s", file.c_str(), line, function.c_str(), message.c_str());
  return true;
}

// Returns the sink that was set before, so a caller can put it back; an empty sink leads back to
// syslog.
SysLogger::Sink SysLogger::SetSink(Sink sink)
{
  return std::exchange(CurrentSink(), std::move(sink));
}

}  // namespace Ravek
