// Millisecond time stamps as local calendar values and short English labels,
// by the C library's rules for the current time zone (daylight saving
// included). Labels: "09:05", "5 Mar", "5 Mar 2024", "5 Mar 2025 09:05:07".
#pragma once

#include <cstdint>
#include <string>

#include "core/event.h"

namespace sorvanel_core::local_time {

// Hour and minute: "09:05".
std::string time_of_day(event::Timestamp t);
// The next local midnight after the day that holds t; a day on which
// daylight saving starts or ends is 23 or 25 hours long.
event::Timestamp next_midnight(event::Timestamp t);
// Local time's offset from UTC at t, positive east of Greenwich.
std::int64_t utc_offset_ms(event::Timestamp t);
// "5 Mar" in the local year of `now`, else "5 Mar 2024".
std::string date(event::Timestamp t, event::Timestamp now);
// "09:05" on the local day of `now`, "5 Mar 09:05" in its year, else
// "5 Mar 2024 09:05".
std::string clock(event::Timestamp t, event::Timestamp now);
// "5 Mar 2025 09:05:07".
std::string exact(event::Timestamp t);

}  // namespace sorvanel_core::local_time
