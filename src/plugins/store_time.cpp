/*
 * Formats the system clock's time as UTC text by splitting it into a calendar day and the time
 * since midnight.
 */
#include "plugins/store_time.h"

#include <fmt/format.h>

#include <chrono>

namespace morvek {

std::string rfc3339_now() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  // floor gives midnight of the day, so the difference is never negative.
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  const auto nanos = static_cast<long long>(time.subseconds().count());
  std::string fraction;
  // Tries the coarsest unit first: 120,000,000 ns gives ".120", 125,000 ns gives ".000125" and
  // 1,500 ns gives ".000001500".
  if (nanos % 1'000'000'000 == 0) fraction = "";
  else if (nanos % 1'000'000 == 0) fraction = fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0) fraction = fmt::format(".{:06}", nanos / 1'000);
  else fraction = fmt::format(".{:09}", nanos);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(), fraction);
}

}  // namespace morvek
