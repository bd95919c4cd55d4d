// Time budgets in a sanitizer build. Code built with a sanitizer runs several
// times slower, so a budget that a run must keep (an answer within 50 ms) is
// multiplied there by SORVANEL_TIME_SCALE, which the sorvanel_time_scale
// target defines: 1 in the normal build, which keeps every budget as it is.
#pragma once

#include <chrono>

#ifndef SORVANEL_TIME_SCALE
#error "link sorvanel_time_scale to use time budgets"
#endif

namespace sorvanel_platform::dispatch {

inline constexpr int time_scale = SORVANEL_TIME_SCALE;
static_assert(time_scale >= 1);

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled_budget(std::chrono::duration<Rep, Period> budget) {
  return budget * time_scale;
}

}  // namespace sorvanel_platform::dispatch
