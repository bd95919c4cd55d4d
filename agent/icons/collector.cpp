/*
 * Runs the passes that fill the icon store, one after another on one thread. start() must succeed
 * before cycle(), because the passes use store_ without a check; run() keeps that order. Each
 * cycle hands its passes to guarded(), so that an exception in one does not stop the next, while
 * errors returned by the store are printed where they come back. Clock, sleep, fetching and output
 * come from deps_, with fallbacks where a function may be empty.
 */
#include "agent/icons/collector.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "agent/icons/bundle.h"

namespace sorvanel_agent::icons {

using sorvanel_core::icons::Error;

Collector::Collector(CollectorDeps deps) : deps_(std::move(deps)) {}
Collector::~Collector() = default;

void Collector::print(std::string_view line) const {
  if (deps_.print) {
    deps_.print(line);
    return;
  }
  const std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool Collector::guarded(std::string_view name, const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (...) {
    print("Icons: " + std::string(name) + " failed unexpectedly");
    return false;
  }
}

// A fetch function in deps_ replaces the Fetcher, which is then never built.
std::optional<Png> Collector::fetch(const source::Source& source) {
  if (deps_.fetch) return deps_.fetch(source);
  if (!fetcher_) fetcher_.emplace(deps_.client);
  return fetcher_->fetch(source);
}

bool Collector::start() {
  auto store = sorvanel_core::icons::IconStore::open(deps_.database);
  if (!store) {
    print("Icons disabled: " + store.error().message);
    return false;
  }
  store_.emplace(std::move(*store));
  if (!deps_.fetch) fetcher_.emplace(deps_.client);
  guarded("placeholder cleanup", [&] {
    placeholder_ = deps_.clean_placeholders ? deps_.clean_placeholders(*store_) : bundle::clean_placeholders(*store_);
  });
  if (auto reset = store_->forget_unidentified_tools(); !reset) {
    print("Icons: tool reset failed: " + reset.error().message);
  }
  // Makes the web pass due in the first cycle.
  next_web_pass_ = deps_.monotonic();
  return true;
}

void Collector::cycle() {
  guarded("bundle icons", [&] {
    if (auto done = bundle::fetch_bundle_icons(*store_, placeholder_, deps_.now()); !done) {
      print("Icons: bundle icons failed: " + done.error().message);
    }
  });
  guarded("tool logos", [&] { tool_logos(); });
  if (deps_.monotonic() >= next_web_pass_) {
    // Starts as true so that an exception, which skips the assignment, counts as a failure too. A
    // success leaves next_web_pass_ in the past, so the next cycle runs the pass again; a failure
    // puts it off by 3600 s, about 60 cycles with their 60 s pauses.
    bool failed = true;
    guarded("web icons", [&] { failed = !web_icons(); });
    if (failed) next_web_pass_ = deps_.monotonic() + kFailedWebPassDelay;
  }
}

void Collector::run() {
  if (!start()) return;
  while (true) {
    cycle();
    deps_.sleep(kCyclePause);
  }
}

void Collector::tool_logos() {
  const auto now = deps_.now();
  auto paths = store_->tools_to_identify(now);
  if (!paths) {
    print("Icons: tool logos failed: " + paths.error().message);
    return;
  }
  for (const auto& path : *paths) {
    // Stays empty when identify_tool finds nothing or throws; the path is then saved without a
    // tool and the loop goes on.
    std::optional<std::pair<std::string, std::string>> found;
    guarded(path, [&] { found = identify_tool(*store_, path, deps_.signing); });
    std::optional<sorvanel_core::icons::ToolSource> tool;
    if (found) tool = sorvanel_core::icons::ToolSource{found->first, found->second};
    if (auto saved = store_->save_tool(path, tool, now); !saved) {
      print("Icons: tool logos failed: " + saved.error().message);
      return;
    }
  }
}

std::expected<void, Error> Collector::web_icons() {
  const auto fail = [&](const Error& e) -> std::expected<void, Error> {
    print("Icons: web icons failed: " + e.message);
    return std::unexpected(e);
  };
  auto settings = store_->settings();
  if (!settings) return fail(settings.error());
  if (!settings->website_icons) return {};
  // One time for the whole pass, given to each save however long the pauses and fetches take.
  const auto now = deps_.now();
  auto keys = store_->web_keys_to_fetch(now, kWebKeysPerPass);
  if (!keys) return fail(keys.error());
  bool first = true;
  for (const auto& key : *keys) {
    if (!first) {
      // With 20 keys the pauses add up to 19 x 250 ms, or 4.75 s. The settings are read again
      // after each one, so switching website icons off stops the pass before the next key.
      deps_.sleep(kPauseBetweenKeys);
      settings = store_->settings();
      if (!settings) return fail(settings.error());
      if (!settings->website_icons) return {};
    }
    first = false;
    std::optional<Png> picture;
    if (const auto source = source::Source::from_key(key)) {
      guarded(key, [&] { picture = fetch(*source); });
    }
    // A key without a source and a fetch without a result are both saved as an empty picture.
    const Png png = picture.value_or(Png{});
    if (auto saved = store_->save_web_icon(key, png, now); !saved) return fail(saved.error());
  }
  return {};
}

void spawn_collector(const std::filesystem::path& database) {
  try {
    // The path is captured by copy, as the detached thread may outlive what the reference names.
    std::thread thread([database] {
      ::pthread_setname_np(::pthread_self(), "icons");
      CollectorDeps deps;
      deps.database = database;
      deps.client = fetch::ClientSettings::from_environment();
      Collector collector(std::move(deps));
      collector.run();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "Icons disabled: %s\n", e.what());
  }
}

}  // namespace sorvanel_agent::icons
