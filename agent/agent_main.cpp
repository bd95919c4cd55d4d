#include "agent/agent_main.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "agent/asker/asker.h"
#include "agent/denied_programs.h"
#include "agent/events.h"
#include "agent/heartbeat.h"
#include "agent/icons/collector.h"
#include "agent/icons/picture.h"
#include "agent/local/discovery.h"
#include "agent/rule_watch.h"
#include "agent/startup.h"
#include "agent/status_threads.h"
#include "agent/updates.h"
#include "agent/xpc_link.h"
#include "core/aggregate/aggregate.h"
#include "core/analytics/lib.h"
#include "core/memory.h"
#include "core/names.h"
#include "core/networks/local_networks.h"
#include "core/paths.h"
#include "core/store/writer_thread.h"
#include "core/updater/launcher.h"
#include "extension/identity.h"
#include "platform/bundle/bundle.h"

namespace sorvanel_agent {

namespace {

namespace core = sorvanel_core;
using namespace std::chrono_literals;

void print_line(const std::string& line) {
  const std::string out = line + "\n";
  std::fputs(out.c_str(), stderr);
}

// The start banner, and the updater when the agent runs from an installed app.
std::optional<core::updater::Child> announce_start() {
  startup::log_line("started: " + startup::BuildInfo::current().text() + ", pid " + std::to_string(getpid()));
  const auto exe = sorvanel_platform::bundle::executable_path();
  const auto app = exe ? startup::installed_app_path(*exe) : std::nullopt;
  if (!app) {
    startup::log_line("not run from an installed app: no updates");
    return std::nullopt;
  }
  return updates::start_updater(*app, updates::Hooks::real());
}

// Opens the store writer, trying again every `retry` until it starts; one
// message per distinct error.
core::store::EventSender start_store_writer(std::chrono::seconds retry, const std::filesystem::path& database,
                                            SharedStatus& status) {
  std::optional<std::string> previous;
  while (true) {
    std::string error;
    try {
      auto sender = core::store::spawn_writer(database, status.events_saved, status.events_dropped);
      if (sender) return std::move(*sender);
      error = sender.error().message;
    } catch (...) {
      error = "it panicked";
    }
    if (error != previous) {
      // Until then the agent is not subscribed, so the extension lets every
      // flow through and nothing records it.
      print_line("Failed to open the database " + database.string() + ", trying again every " +
                 std::to_string(retry.count()) + " s (flows are let through unrecorded until then): " + error);
      previous = error;
    }
    std::this_thread::sleep_for(retry);
  }
}

std::string list_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

// Keeps the agent subscribed: tries each name for 1 s, stays on the first
// that answers until it reports an error, then starts over after 2 s.
[[noreturn]] void service_loop(const std::vector<std::string>& names, std::shared_ptr<xpc::ExtensionLink> link,
                               std::shared_ptr<identity::SignatureChecks> checks,
                               std::shared_ptr<EventContext> ctx, std::shared_ptr<DeniedPrograms> denied) {
  bool reported = false;
  while (true) {
    bool subscribed = false;
    for (std::size_t i = 0; i < names.size() && !subscribed; ++i) {
      auto [errors_tx, errors_rx] = xpc::ErrorChannel::open();
      std::optional<xpc::Subscription> sub =
          xpc::subscribe_to_extension(names[i], link, checks, std::move(errors_tx), ctx,
                                      sorvanel_platform::xpc::Settings::from_environment(), denied);
      auto first = errors_rx.recv_until(std::chrono::steady_clock::now() + 1s);
      if (first) {
        sub.reset();
        continue;
      }
      subscribed = true;
      print_line("Subscribed to " + names[i]);
      ctx->status->extension_connected = true;
      ctx->status->first_name_connected = i == 0;
      if (auto lost = errors_rx.recv()) print_line("Disconnected: " + *lost);
      ctx->status->extension_connected = false;
      ctx->status->first_name_connected = false;
      sub.reset();
      reported = false;
    }
    if (!subscribed && !reported) {
      print_line("No extension answers on any of " + list_text(names) + ": trying again");
      reported = true;
    }
    std::this_thread::sleep_for(2s);
  }
}

// The usage event of one question of the prompt.
sorvanel_analytics::event::Prompt prompt_usage(const asker::PromptUsage& usage) {
  using Usage = sorvanel_analytics::event::Prompt;
  using Outcome = asker::PromptUsage::Outcome;
  namespace proto = sorvanel_prompt::protocol;
  Usage out;
  switch (usage.outcome) {
    case Outcome::Allow: out.outcome = Usage::Outcome::Allow; break;
    case Outcome::Deny: out.outcome = Usage::Outcome::Deny; break;
    case Outcome::Ask: out.outcome = Usage::Outcome::Ask; break;
    case Outcome::Dismissed: out.outcome = Usage::Outcome::Dismissed; break;
    case Outcome::Expired: out.outcome = Usage::Outcome::Expired; break;
  }
  if (usage.scope) {
    out.scope = *usage.scope == proto::Scope::App ? Usage::Scope::App : Usage::Scope::Destination;
  }
  if (usage.duration) {
    switch (*usage.duration) {
      case proto::Duration::Once: out.duration = Usage::Duration::Once; break;
      case proto::Duration::Today: out.duration = Usage::Duration::Today; break;
      case proto::Duration::Always: out.duration = Usage::Duration::Always; break;
    }
  }
  return out;
}

// The asker's late verdicts: the store's Verdict event, then the verdict
// to the extension.
asker::VerdictSink late_verdict_sink(core::store::EventSender store, std::shared_ptr<SharedStatus> status,
                                     std::shared_ptr<xpc::ExtensionLink> link) {
  return [store = std::move(store), status = std::move(status), link = std::move(link)](
             const core::event::FlowUuid& id, core::rules::types::Action action, std::optional<std::int64_t> rule_id) {
    send_event(store, *status, core::event::Verdict{id, rule_id, action, core::event::Timestamp::now()});
    xpc::send_late_verdict(*link, id, action);
  };
}

}  // namespace

int agent_main() {
  // A write to a prompt that has gone must fail, not end the agent.
  std::signal(SIGPIPE, SIG_IGN);
  // The extension link's thread allocates what the store writer frees, a
  // batch of tens of thousands of events every second. Handed back to the
  // system at once, that memory was trimmed and unmapped, then mapped and
  // faulted in again for the next batch, which held the link's thread up
  // for 50 to 140 ms about once a run (every ask open then timed out).
  core::memory::keep_freed_memory();
  // Nothing in the agent reads SQLite's memory statistics; kept, they take a
  // global lock around every allocation the store writer's statements make.
  // Set before the first connection opens.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const auto database = core::database_path();
  if (!database) {
    print_line("No database location: " + database.error().message);
    return 1;
  }
  // The lock comes before anything that has effects, so that a second agent
  // leaves no trace (no banner, no updater).
  const auto lock = startup::take_agent_lock(*database);
  if (!lock) {
    print_line(lock.error().message);
    return lock.error().held ? 0 : 1;
  }
  auto updater = announce_start();
  sorvanel_analytics::init(*database);

  const auto& build = startup::BuildInfo::current();
  const std::vector<std::string> names =
      startup::service_names(build.build, startup::read_last_build(*database));
  auto status = std::make_shared<SharedStatus>();
  status::spawn_life_watcher(*database, status);
  updates::spawn_update_threads(*database, std::move(updater), status);

  core::store::EventSender store = start_store_writer(10s, *database, *status);
  status->store_open = true;
  print_line("Writing to " + database->string());
  core::aggregate::spawn(*database);
  icons::spawn_collector(*database);
  status::spawn_rate_recorder(*database);

  rules::RuleWatch watch(*database);
  auto first_rules = watch.poll();
  std::shared_ptr<const core::rules::set::RuleSet> rule_set =
      first_rules ? std::move(*first_rules) : rules::default_rules();
  auto names_memory = core::names::Names::read(*database, core::event::Timestamp::now());
  if (!names_memory) {
    print_line("Reading DNS answers from the database " + database->string() + " failed: " +
               names_memory.error().message);
  }
  auto local = core::networks::LocalNetworks::read(*database);
  auto decider = std::make_shared<core::rules::decider::FlowDecider>(
      std::move(rule_set), names_memory ? std::move(*names_memory) : core::names::Names{},
      local ? std::move(*local) : core::networks::LocalNetworks{});
  status::spawn_usage_heartbeat(*database, decider, status);
  status::spawn_local_networks_recorder(*database, decider);
  local::spawn(*database);

  auto checks = std::make_shared<identity::SignatureChecks>(
      sorvanel_platform::codesign::CodeSigning(sorvanel_platform::codesign::Settings::from_environment()));
  auto link = std::make_shared<xpc::ExtensionLink>();
  asker::AskerDeps asker_deps;
  asker_deps.database = *database;
  asker_deps.decider = decider;
  asker_deps.verdicts = late_verdict_sink(store, status, link);
  asker_deps.track = [](const asker::PromptUsage& usage) { sorvanel_analytics::track(prompt_usage(usage)); };
  asker_deps.shape_app_icon = [](std::span<const std::uint8_t> png) -> std::optional<asker::proto::Bytes> {
    return icons::picture::rounded_app_icon(png);
  };
  const asker::Inbox::Sender inbox = asker::spawn_asker(std::move(asker_deps));
  auto denied = std::make_shared<DeniedPrograms>(decider);
  rules::spawn_rule_watcher(std::move(watch), decider, [inbox, denied, link] {
    (void)inbox.send(asker::message::RulesChanged{});
    denied->rules_changed([&link](const sorvanel_platform::xpc::Dictionary& list) { (void)link->send(list); });
  });
  auto ctx =
      std::make_shared<EventContext>(EventContext{std::move(store), status, decider, AskerHandle(inbox)});
  service_loop(names, std::move(link), std::move(checks), std::move(ctx), std::move(denied));
}

}  // namespace sorvanel_agent
