// The agent's icon collector: one background thread ("icons") that keeps the
// icon tables filled, so that the window app and the prompt's questions show
// pictures without going to the network. It works in cycles: bundle icons,
// then tool logos, then (when due) web icons, then a pause of 60 s. Every
// pass runs under a guard: a failure prints one line on standard error and
// the thread goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string_view>
#include <vector>

#include "agent/icons/fetch.h"
#include "agent/icons/identify.h"
#include "agent/icons/source.h"
#include "core/event.h"
#include "core/icons/store.h"

namespace sorvanel_agent::icons {

inline constexpr std::chrono::seconds kCyclePause{60};
inline constexpr std::chrono::seconds kFailedWebPassDelay{3600};
inline constexpr std::uint64_t kWebKeysPerPass = 20;
inline constexpr std::chrono::milliseconds kPauseBetweenKeys{250};

using Png = std::vector<std::uint8_t>;

// What the collector uses of the world; the defaults are the real ones.
struct CollectorDeps {
  std::filesystem::path database;
  // Empty: a Fetcher with these client settings.
  std::function<std::optional<Png>(const source::Source&)> fetch;
  fetch::ClientSettings client;
  SigningLookup signing = signing_info;
  std::function<sorvanel_core::event::Timestamp()> now = sorvanel_core::event::Timestamp::now;
  std::function<std::chrono::steady_clock::time_point()> monotonic = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Empty: one line on standard error.
  std::function<void(std::string_view)> print;
  // Empty: the generic application picture (bundle::clean_placeholders).
  std::function<std::optional<Png>(sorvanel_core::icons::IconStore&)> clean_placeholders;
};

class Collector {
 public:
  explicit Collector(CollectorDeps deps);
  ~Collector();

  // Opens the store, makes the placeholder and forgets unidentified tools;
  // false (after printing why) when the store cannot be opened.
  bool start();
  // One cycle of passes, without the pause after it.
  void cycle();
  // start(), then cycles for ever.
  void run();

 private:
  void tool_logos();
  std::expected<void, sorvanel_core::icons::Error> web_icons();
  std::optional<Png> fetch(const source::Source& source);
  void print(std::string_view line) const;
  // Runs `step`; an escaping failure prints "Icons: {} failed unexpectedly".
  bool guarded(std::string_view name, const std::function<void()>& step);

  CollectorDeps deps_;
  std::optional<sorvanel_core::icons::IconStore> store_;
  std::optional<fetch::Fetcher> fetcher_;
  std::optional<Png> placeholder_;
  std::chrono::steady_clock::time_point next_web_pass_;
};

// Starts the collector thread on the database and returns at once; the
// thread is never joined. When it cannot be started, says so and the agent
// goes on without icons.
void spawn_collector(const std::filesystem::path& database);

}  // namespace sorvanel_agent::icons
