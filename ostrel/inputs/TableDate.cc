#include "ostrel/inputs/TableDate.hh"

#include <cstdio>

namespace Ravek::Ostrel {

uint32_t DateOfTime(int64_t secondsSinceEpoch)
{
  // Days since 1970-01-01 to a civil date in the proleptic Gregorian
  // calendar (H. Hinnant's days_from_civil inverted), exact for every day
  // and free of the C library's time zone state.
  int64_t days = secondsSinceEpoch / 86400;
  if (secondsSinceEpoch % 86400 < 0)
    --days;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return static_cast<uint32_t>(year * 10000 + month * 100 + day);
}

std::string DateText(uint32_t date)
{
  if (date == 0)
    return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", date / 10000, date / 100 % 100, date % 100);
  return text;
}

}  // namespace Ravek::Ostrel
