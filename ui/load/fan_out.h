// Two or three queries of one page load at once: all but the last on scoped
// threads of their own, the last on the calling thread, each with its own
// reader. The call returns once the threads have ended, so no thread
// outlives the readers it borrowed. Each thread marks the allocator's arena
// it allocated in, whose free top the next giving back of freed memory then
// reaches (sorvanel_core::memory::mark_arena).
#pragma once

#include <expected>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/memory.h"
#include "core/sqlite/error.h"

namespace Sorvanel::load {

namespace detail {

// The job's result; a job that throws ends as "query thread panicked".
template <typename Job>
auto guarded(Job& job) -> std::invoke_result_t<Job&> {
  try {
    return job();
  } catch (...) {
    return std::unexpected(sorvanel_core::sqlite::Error::from_code(0, "query thread panicked"));
  }
}

// The job on a thread of its own.
template <typename Job>
auto on_thread(Job& job) -> std::invoke_result_t<Job&> {
  auto result = guarded(job);
  sorvanel_core::memory::mark_arena();
  return result;
}

}  // namespace detail

template <typename Job1, typename Job2>
auto fan_out(Job1 job1, Job2 job2) -> std::pair<std::invoke_result_t<Job1&>, std::invoke_result_t<Job2&>> {
  std::optional<std::invoke_result_t<Job1&>> first;
  {
    std::jthread one([&] { first.emplace(detail::on_thread(job1)); });
    auto second = detail::guarded(job2);
    one.join();
    return {std::move(*first), std::move(second)};
  }
}

template <typename Job1, typename Job2, typename Job3>
auto fan_out(Job1 job1, Job2 job2, Job3 job3)
    -> std::tuple<std::invoke_result_t<Job1&>, std::invoke_result_t<Job2&>, std::invoke_result_t<Job3&>> {
  std::optional<std::invoke_result_t<Job1&>> first;
  std::optional<std::invoke_result_t<Job2&>> second;
  {
    std::jthread one([&] { first.emplace(detail::on_thread(job1)); });
    std::jthread two([&] { second.emplace(detail::on_thread(job2)); });
    auto third = detail::guarded(job3);
    one.join();
    two.join();
    return {std::move(*first), std::move(*second), std::move(third)};
  }
}

}  // namespace Sorvanel::load
