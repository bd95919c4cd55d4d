/*
 * Polls the rule database and turns each change into a new immutable rule set for the flow
 * decider. The detached thread sleeps, then runs watch_once, which calls poll and installs
 * whatever set it returns. Between polls the watch keeps the open store, the earliest expiry among
 * the loaded rules and whether the current failure streak was already printed. A failed poll
 * returns none, so the decider keeps the set it has.
 */
#include "agent/rule_watch.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "core/sqlite/files.h"

namespace sorvanel_agent::rules {

namespace {

using sorvanel_core::rules::set::Mode;

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Ask: return "Ask";
    case Mode::Allow: return "Allow";
    case Mode::Deny: return "Deny";
  }
  // Reached only for a value outside the three enumerators.
  return "Allow";
}

void print_line(const std::string& line) {
  const std::string out = line + "\n";
  std::fputs(out.c_str(), stderr);
}

}  // namespace

RuleWatch::RuleWatch(std::filesystem::path database, Clock clock)
    : database_(std::move(database)), clock_(std::move(clock)) {}

std::optional<std::shared_ptr<const RuleSet>> RuleWatch::poll() {
  const Timestamp now = clock_();
  auto fail = [this](const std::string& message) -> std::optional<std::shared_ptr<const RuleSet>> {
    if (!reported_) {
      print_line("Reading rules from the database " + database_.string() + " failed: " + message);
      reported_ = true;
    }
    return std::nullopt;
  };
  // A database deleted or replaced under its name (restored from a backup,
  // say) is read where it is now: its rules are the ones in force.
  if (store_ && sorvanel_core::sqlite::main_file_moved(store_->connection())) {
    print_line("The database " + database_.string() + " was deleted or replaced: reading rules from the file there now");
    // Dropping the store makes the block below open the path again in this same poll; clearing
    // reported_ lets a failure with the new file be printed too.
    store_.reset();
    reported_ = false;
  }
  if (!store_) {
    auto opened = sorvanel_core::rules::store::RuleStore::open(database_, clock_);
    if (!opened) return fail(opened.error().message);
    store_.emplace(std::move(*opened));
  }
  // A rule expiring at 1000 is due when now is 1000, not at 999. The value stays until a load
  // succeeds, so until then each poll repeats the deletion.
  if (next_expiry_ && *next_expiry_ <= now) {
    if (auto r = store_->delete_expired(now); !r) return fail(r.error().message);
  }
  auto changed = store_->changed();
  if (!changed) return fail(changed.error().message);
  if (!*changed) {
    reported_ = false;
    return std::nullopt;
  }
  auto loaded = store_->load();
  if (!loaded) return fail(loaded.error().message);
  reported_ = false;
  for (const auto& [id, message] : loaded->skipped) {
    print_line("Rule " + id.debug() + " is not readable: " + message);
  }
  for (const auto& [key, why] : loaded->unreadable) {
    print_line("Setting " + key + " is not readable, so it takes its default: " + why);
  }
  // Rebuilt from the loaded rules: expiries 5000, none and 3000 give 3000. Without any expiry it
  // stays empty and no deletion runs.
  next_expiry_.reset();
  for (const auto& rule : loaded->rules) {
    if (rule.expires_ms && (!next_expiry_ || *rule.expires_ms < *next_expiry_)) {
      next_expiry_ = rule.expires_ms;
    }
  }
  return std::make_shared<const RuleSet>(RuleSet::build(*loaded));
}

std::shared_ptr<const RuleSet> default_rules() {
  return std::make_shared<const RuleSet>(RuleSet::build({{}, {}, Mode::Allow}));
}

bool watch_once(RuleWatch& watch, sorvanel_core::rules::decider::FlowDecider& decider,
                const RulesChanged& changed) {
  auto set = watch.poll();
  if (!set) return false;
  // Printed before the move below, which leaves the pointer in `set` null.
  print_line("Rules changed: " + std::to_string((*set)->stored().size()) + " stored, mode " +
             mode_name((*set)->mode()));
  decider.set_rules(std::move(*set));
  if (changed) changed();
  return true;
}

void spawn_rule_watcher(RuleWatch watch,
                        std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider,
                        RulesChanged changed) {
  try {
    // The lambda is mutable because poll changes the watch it owns; its shared pointer keeps the
    // decider alive for the endless loop.
    std::thread([watch = std::move(watch), decider = std::move(decider),
                 changed = std::move(changed)]() mutable {
      while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        watch_once(watch, *decider, changed);
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace sorvanel_agent::rules
