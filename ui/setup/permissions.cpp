/*
 * Tracks the state of the background agent and the system extension, and carries out the user's
 * requests to set them up. poll() repeats refresh(), which starts an agent check off the UI thread
 * and a status request for the extension; their answers come back through apply_check() and
 * apply_extension(), which store the new state, notify observers and may restart or activate
 * something. Requests change the same fields, so a generation counter discards agent checks that
 * began before a new registration. Callbacks hold weak pointers and do nothing once the model is
 * gone. Readers take a copy through snapshot().
 */
#include "ui/setup/permissions.h"

#include <algorithm>

namespace Sorvanel::permissions {

using namespace std::chrono_literals;
using Kind = ServiceState::Kind;
namespace ext = system::extension;

// Compares whole path components, so with /Applications as the folder, /Applications/A.app/x is
// inside while /ApplicationsOld/A.app/x is not. The folder itself does not count, as at least one
// component must remain after it.
bool is_in_applications(const std::optional<std::filesystem::path>& executable,
                        const std::filesystem::path& applications) {
  if (!executable || applications.empty()) return false;
  auto it = executable->begin();
  for (const auto& part : applications.lexically_normal()) {
    if (part.empty()) continue;  // a trailing separator
    if (it == executable->end() || *it != part) return false;
    ++it;
  }
  return it != executable->end();
}

std::shared_ptr<Permissions> Permissions::create(std::filesystem::path database, system::System& system,
                                                 executor::Executor& executor, Environment environment) {
  std::shared_ptr<Permissions> model(new Permissions(std::move(database), system, executor, std::move(environment)));
  // Runs after the shared pointer exists, because poll() and refresh() use weak_from_this(), which
  // gives an empty pointer before that.
  model->poll();
  return model;
}

bool Permissions::main_thread() const { return ext::is_main_thread(); }

void Permissions::notify() {
  for (const auto& observer : observers_) observer();
}

std::chrono::milliseconds Permissions::poll_wait() const {
  const auto now = executor_.now();
  // Polls every second while something is expected to change soon: an extension request still
  // within its deadline, a request made less than two seconds ago, or an agent that is starting.
  const bool quick = (extension_deadline_ && *extension_deadline_ > now) ||
                     (last_request_at_ && now - *last_request_at_ < 2s) || agent_starting_;
  return quick ? 1000ms : 5000ms;
}

void Permissions::poll() {
  refresh();
  std::weak_ptr<Permissions> weak = weak_from_this();
  poll_task_ = executor::later(executor_, poll_wait(), [weak] {
    if (const auto self = weak.lock()) self->poll();
  });
}

// Can be called at any time: the two pending flags allow one agent check and one extension status
// request in flight, and a call in between adds nothing.
void Permissions::refresh() {
  std::weak_ptr<Permissions> weak = weak_from_this();
  if (!check_pending_) {
    check_pending_ = true;
    const std::int64_t wall = environment_.wall_ms();
    const bool jumped = clock_watch_.jumped(wall, executor_.now());
    // The system and the executor are captured by address, so both must outlive the background
    // task; the weak pointer covers just this object.
    system::System* sys = &system_;
    const std::filesystem::path database = database_;
    const unsigned generation = agent_generation_;
    executor_.background([weak, sys, database, wall, jumped, generation, &ex = executor_] {
      const AgentCheck check = agent_alive(database, sys->app_build, sys->service, wall, jumped);
      ex.ui([weak, check, generation] {
        if (const auto self = weak.lock()) {
          self->check_pending_ = false;
          // A different generation means request() or retry() ran during the check, so its result
          // describes the earlier registration and a new check starts. check_pending_ must be
          // cleared first, or that refresh() would skip the agent.
          if (generation == self->agent_generation_) {
            self->apply_check(check);
          } else {
            self->refresh();
          }
        }
      });
    });
  }
  if (main_thread() && !status_pending_) {
    status_pending_ = true;
    system_.extensions.request(ext::RequestKind::Status, ext::callback([weak](ServiceState state) {
                                 if (const auto self = weak.lock()) {
                                   self->status_pending_ = false;
                                   self->apply_extension(std::move(state));
                                 }
                               }));
  }
}

void Permissions::store_agent(ServiceState state) {
  if (agent_state_ && *agent_state_ == state) return;
  agent_state_ = std::move(state);
  notify();
}

void Permissions::restart(bool kill_first, std::uint32_t pid, bool reregister) {
  // Recorded before the background work starts, so a check that ends in the meantime counts the
  // restart as recent and does not order another.
  agent_restart_at_ = executor_.now();
  agent_restart_reregistered_ = reregister;
  const RestartOrder order{kill_first, static_cast<std::int32_t>(std::min<std::uint32_t>(pid, 0x7fffffff)), reregister};
  std::weak_ptr<Permissions> weak = weak_from_this();
  system::System* sys = &system_;
  const std::filesystem::path agent = system_.agent();
  executor_.background([weak, sys, order, agent, &ex = executor_] {
    restart_agent(order, sys->service, agent);
    ex.ui([weak] {
      if (const auto self = weak.lock()) self->refresh();
    });
  });
}

void Permissions::apply_check(const AgentCheck& check) {
  const auto now = executor_.now();
  const bool restarted = agent_restart_at_.has_value();
  const Clock::duration since = restarted ? now - *agent_restart_at_ : Clock::duration::zero();
  const bool recent = restarted && since < 10s;
  // Starts from the stored state, so a branch that assigns nothing keeps what is shown, for
  // example within 10 seconds of a restart.
  std::optional<ServiceState> next = agent_state_;
  const bool enabled = check.state.is(Kind::Enabled);
  if (enabled && check.liveness == kHealthy) {
    next = ServiceState::enabled();
    agent_restart_at_.reset();
    outdated_restarts_ = 0;
  } else if (!enabled) {
    if (!recent) next = check.state;
  } else if (check.liveness == kStalled) {
    next = ServiceState::stopped();
  } else if (check.liveness == kOutdated && outdated_restarts_ >= kOutdatedRestarts) {
    // An agent that stays outdated after its restarts is not restarted again.
    if (!recent) next = ServiceState::failed(kAgentOutdated);
  } else {
    // Empty means no restart, false a plain one, true one that registers again. After a plain
    // restart at 0 s, a check at 12 s that still finds no healthy agent orders a re-registering
    // one; if a check 12 s after that fails too, the state becomes stopped. Once 60 s have passed
    // since the last restart, a plain one is tried again.
    std::optional<bool> reregister;
    if (!restarted) {
      reregister = false;
    } else if (recent) {
    } else if (!agent_restart_reregistered_) {
      reregister = since < 60s;
    } else if (since >= 60s) {
      reregister = false;
    } else {
      next = ServiceState::stopped();
    }
    // Tests whether a restart was chosen, not which kind: false also gets here.
    if (reregister) {
      if (check.liveness == kOutdated) outdated_restarts_ += 1;
      restart(check.liveness == kOutdated, check.pid, *reregister);
    }
  }
  const bool given_up = next && (next->is(Kind::Stopped) || next->is(Kind::Failed));
  // Set before store_agent() notifies, so observers see the flag and the state together. While
  // true it speeds up polling and makes request(true) do nothing.
  agent_starting_ = check.liveness != kHealthy && !given_up && enabled;
  if (next && next->is(Kind::Enabled)) agent_error_.reset();
  if (next) store_agent(*next);
}

// Takes the results of activation, update and filter requests. Plain status answers go straight to
// apply_extension(), so a failed status does not set extension_error_.
void Permissions::extension_result(ServiceState state) {
  if (state.is(Kind::Failed)) {
    extension_error_ = ExtensionError{state.text, system_.extensions.filter_enable_failed()};
    notify();
  }
  apply_extension(std::move(state));
}

ext::StateCallback Permissions::activation_callback() {
  std::weak_ptr<Permissions> weak = weak_from_this();
  return ext::callback([weak](ServiceState state) {
    if (const auto self = weak.lock()) self->extension_result(std::move(state));
  });
}

void Permissions::activate() { system_.extensions.request(ext::RequestKind::InstallAndEnable, activation_callback()); }

void Permissions::update_extension() { (void)system_.extensions.update(activation_callback()); }

void Permissions::apply_extension(ServiceState state) {
  // A needed restart is final for this model: later answers are ignored, and retry() keeps the
  // state too.
  if (extension_state_ && extension_state_->is(Kind::RestartNeeded)) return;
  // A deadline means the user asked for the extension, so the model pushes it forward: it opens
  // the settings pane for approval and activates again if the extension is off.
  if (extension_deadline_) {
    if (state.is(Kind::Enabled) || state.is(Kind::RestartNeeded) || state.is(Kind::Failed) ||
        executor_.now() >= *extension_deadline_) {
      extension_deadline_.reset();
    } else if (state.is(Kind::NeedsApproval)) {
      // Without the flag, each status answer that still needs approval would open the pane again.
      if (!pane_opened_) {
        pane_opened_ = true;
        open_extension_settings();
      }
    } else if (state.is(Kind::Off)) {
      if (!system_.extensions.activation_in_flight() && main_thread()) activate();
    }
  }
  if (state.is(Kind::Enabled)) {
    extension_error_.reset();
    // Enabled in another version than the bundle's: the bundle's copy
    // replaces it, once.
    if (main_thread() && system_.extensions.installed_differs()) update_extension();
  }
  if (extension_state_ && *extension_state_ == state) return;
  extension_state_ = std::move(state);
  notify();
}

bool Permissions::ignores_request(bool agent) const {
  if (last_request_at_ && executor_.now() - *last_request_at_ < 2s) return true;
  return agent && agent_starting_;
}

void Permissions::request(bool agent) {
  if (ignores_request(agent)) return;
  const auto now = executor_.now();
  last_request_at_ = now;
  notify();
  std::weak_ptr<Permissions> weak = weak_from_this();
  // Notifies again when the two-second guard in ignores_request() has run out, so observers can
  // read the state without it.
  executor::later(executor_, 2s, [weak] {
    if (const auto self = weak.lock()) self->notify();
  }).detach();
  if (agent) {
    if (agent_state_ && (agent_state_->is(Kind::Stopped) || agent_state_->is(Kind::Failed))) {
      agent_error_.reset();
      outdated_restarts_ = 0;
      restart(false, 0, true);
      return;
    }
    // Raised before registering, so a check already under way cannot overwrite the state stored
    // below.
    agent_generation_ += 1;
    ServiceState state = ext::register_agent(system_.service);
    // A failed call does not settle it: when the service's own status says it is enabled or awaits
    // approval, that status is used instead of the failure.
    if (state.is(Kind::Failed)) {
      const ServiceState status = ext::agent_service_state(system_.service);
      if (status.is(Kind::NeedsApproval) || status.is(Kind::Enabled)) state = status;
    }
    if (state.is(Kind::Off)) {
      agent_error_ = kAgentNotAdded;
    } else if (state.is(Kind::Failed)) {
      agent_error_ = state.text;
    } else {
      agent_error_.reset();
    }
    if (state.is(Kind::NeedsApproval)) open_login_items();
    agent_starting_ = state.is(Kind::Enabled);
    store_agent(state);
    refresh();
    return;
  }
  extension_error_.reset();
  settings_seen_ = false;
  // setup_tick() pushes this forward for as long as it is called, so the 300 seconds effectively
  // count from the last setup tick.
  extension_deadline_ = now + 300s;
  const bool waiting = extension_state_ && extension_state_->is(Kind::NeedsApproval);
  // When approval is already pending, the pane is opened at the end of this method; setting the
  // flag now keeps apply_extension() from opening it a second time.
  pane_opened_ = waiting;
  if (!system_.extensions.activation_in_flight() && main_thread()) activate();
  if (waiting) open_extension_settings();
}

void Permissions::enable_filter_again() {
  system_.extensions.forget_requests();
  // A status request dropped by forget_requests() may not answer, and a flag left set would stop
  // refresh() from asking again.
  status_pending_ = false;
  extension_error_.reset();
  if (main_thread()) {
    system_.extensions.clear_filter_enable_failed();
    std::weak_ptr<Permissions> weak = weak_from_this();
    system_.extensions.enable_filter(ext::callback([weak](ServiceState state) {
      if (const auto self = weak.lock()) self->extension_result(std::move(state));
    }));
  }
  notify();
}

void Permissions::settings_opened() {
  settings_seen_ = true;
  notify();
}

void Permissions::retry() {
  system_.extensions.forget_requests();
  status_pending_ = false;
  outdated_restarts_ = 0;
  last_request_at_.reset();
  agent_restart_at_.reset();
  extension_deadline_.reset();
  settings_seen_ = false;
  agent_error_.reset();
  extension_error_.reset();
  agent_state_.reset();
  // check_pending_ is left alone: a check still running sees the new generation and starts a fresh
  // one itself.
  agent_generation_ += 1;
  if (!(extension_state_ && extension_state_->is(Kind::RestartNeeded))) extension_state_.reset();
  refresh();
  notify();
}

void Permissions::setup_tick() {
  if (extension_deadline_) extension_deadline_ = executor_.now() + 300s;
  if (!settings_seen_ && settings_in_front()) {
    settings_seen_ = true;
    notify();
  }
  refresh();
}

bool Permissions::settings_in_front() const {
  return system_.workspace.frontmost() == sorvanel_platform::workspace::kSystemSettings;
}

void Permissions::open_extension_settings() {
  // Falls back to opening System Settings itself when the pane's address does not open.
  if (!system_.workspace.open({kExtensionsPane})) {
    system_.workspace.open({"-b", sorvanel_platform::workspace::kSystemSettings});
  }
}

void Permissions::open_login_items() { system_.workspace.open({kLoginItemsPane}); }

void Permissions::open_privacy_page(const std::string& address) { system_.workspace.open({address}); }

Snapshot Permissions::snapshot() const {
  Snapshot s;
  s.in_applications = environment_.in_applications;
  s.agent_starting = agent_starting_;
  s.agent_state = agent_state_;
  s.agent_error = agent_error_;
  s.extension_state = extension_state_;
  s.extension_error = extension_error_;
  s.activation_in_flight = system_.extensions.activation_in_flight();
  s.settings_seen = settings_seen_;
  // An extension already reported as enabled overrides the flag, so the snapshot does not show
  // both at once.
  s.filter_enabling = system_.extensions.filter_enabling() &&
                      !(extension_state_ && extension_state_->is(Kind::Enabled));
  s.extension_activated = system_.extensions.extension_activated();
  return s;
}

}  // namespace Sorvanel::permissions
