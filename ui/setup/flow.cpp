/*
 * Moves the first run from step to step, keeping stored answers, flame and usage events in line
 * with the permissions. A ticker calls sync() about once a second: it updates the permissions,
 * turns their snapshot into a stage, stores the mode and marker when setup completes, counts
 * milestones and leaves the setup step. Button presses share that path, as proceed() syncs before
 * it acts. Step changes go through go_to(), which also reports the page, sets the flame and
 * redraws. Window and analytics effects run through hooks, and an empty hook is skipped.
 */
#include "ui/setup/flow.h"

#include <cstdio>

#include "core/rules/store.h"
#include "core/status.h"

namespace Sorvanel::onboarding {

using namespace std::chrono_literals;
using K = SetupStage::Kind;
using Page = sorvanel_analytics::Page;

sorvanel_analytics::Page page_of(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::Welcome: return Page::OnboardingWelcome;
    case OnboardingStep::Statistics: return Page::OnboardingStatistics;
    case OnboardingStep::Rules: return Page::OnboardingRules;
    case OnboardingStep::Setup: return Page::OnboardingSetup;
    case OnboardingStep::Finale: return Page::OnboardingFinale;
  }
  return Page::OnboardingWelcome;
}

// None and 0 have the same effect in sync(), whose loop only raises the count. A floor of 2 met
// with a count of 0 reports milestones 1 and 2 in one pass, so a stage that was skipped over still
// gets its event.
std::optional<unsigned> milestone_floor(K kind) {
  switch (kind) {
    case K::Checking:
    case K::NeedsSetUp:
    case K::StartingAgent:
    case K::AgentNeedsApproval: return std::nullopt;
    case K::MoveToApplications:
    case K::AgentFailed:
    case K::AgentStopped: return 0;
    default: return setup_progress(kind);
  }
}

const char* milestone_name(unsigned milestone) {
  switch (milestone) {
    case 1: return "background_service";
    case 2: return "extension";
    default: return "filter";
  }
}

float intensity(OnboardingStep step, K kind) {
  switch (step) {
    case OnboardingStep::Welcome: return 0.4f;
    case OnboardingStep::Statistics:
    case OnboardingStep::Rules: return 0.5f;
    case OnboardingStep::Finale: return 0.95f;
    case OnboardingStep::Setup: break;
  }
  // Depends on the numeric order of SetupStage::Kind: values up to 5 get the low flame whatever
  // their progress, so inserting or reordering kinds changes which ones land here.
  if (static_cast<int>(kind) <= 5) return 0.15f;
  switch (setup_progress(kind)) {
    case 0: return 0.45f;
    case 1: return 0.55f;
    case 2: return 0.65f;
    default: return 0.75f;
  }
}

std::optional<Mode> saved_mode(const std::filesystem::path& database) {
  auto store = sorvanel_core::rules::store::RuleStore::open(database);
  if (!store) return std::nullopt;
  auto mode = store->saved_mode();
  if (!mode) return std::nullopt;
  return *mode;
}

// The marker comes last so that a failed set_mode() cannot leave a first run marked as finished
// without its mode. If the marker fails, the mode stays stored and a repeated call simply sets it
// again.
std::optional<std::string> finish_first_run(const std::filesystem::path& database, Mode mode) {
  auto store = sorvanel_core::rules::store::RuleStore::open(database);
  if (!store) return store.error().message;
  if (auto stored = store->set_mode(mode); !stored) return stored.error().message;
  if (auto marked = sorvanel_core::onboarding::note_finished(database); !marked) return marked.error().message;
  return std::nullopt;
}

std::shared_ptr<Onboarding> Onboarding::create(std::filesystem::path database, flow::Flow flow,
                                               std::shared_ptr<permissions::Permissions> permissions,
                                               executor::Executor& executor, Hooks hooks) {
  std::shared_ptr<Onboarding> view(
      new Onboarding(std::move(database), flow, std::move(permissions), executor, std::move(hooks)));
  view->stage_ = permissions::setup_stage(view->permissions_->snapshot());
  view->stage_since_ = executor.now();
  // Needs stage_ set first, because the flame's height depends on it. The hooks already run here,
  // before the caller has the returned pointer.
  view->go_to(view->flow_.step);
  std::weak_ptr<Onboarding> weak = view;
  executor.ui([weak] {
    if (const auto self = weak.lock()) self->run_ticker();
  });
  return view;
}

void Onboarding::run_ticker() {
  tick_ += 1;
  sync();
  std::weak_ptr<Onboarding> weak = weak_from_this();
  ticker_ = executor::later(executor_, 1s, [weak] {
    if (const auto self = weak.lock()) self->run_ticker();
  });
}

void Onboarding::set_intensity(float value) {
  if (hooks_.set_intensity) hooks_.set_intensity(value);
}

void Onboarding::track(const sorvanel_analytics::UsageEvent& event) {
  if (hooks_.track) hooks_.track(event);
}

void Onboarding::redraw() {
  if (hooks_.redraw) hooks_.redraw();
}

std::uint64_t Onboarding::seconds_in_stage() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(executor_.now() - stage_since_).count());
}

std::optional<std::uint64_t> Onboarding::setup_seconds() const {
  if (!setup_since_) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(executor_.now() - *setup_since_).count());
}

SetupScreen Onboarding::screen() const { return setup_screen(stage_, seconds_in_stage()); }

void Onboarding::go_to(OnboardingStep step) {
  if (step == OnboardingStep::Setup && flow_.setup_done) step = OnboardingStep::Finale;
  flow_.step = step;
  track(sorvanel_analytics::event::View{page_of(step)});
  // Set once, so going back and returning to setup does not restart the count behind
  // setup_seconds().
  if (step == OnboardingStep::Setup && !setup_since_) setup_since_ = executor_.now();
  set_intensity(intensity(step, stage_.kind));
  if (step == OnboardingStep::Finale) {
    // Replaces the 0.95 set just above with a short flare. After 700 ms the height is worked out
    // again from the step and stage of that moment, which may no longer be the finale.
    set_intensity(1.6f);
    std::weak_ptr<Onboarding> weak = weak_from_this();
    flare_ = executor::later(executor_, 700ms, [weak] {
      if (const auto self = weak.lock()) self->set_intensity(intensity(self->flow_.step, self->stage_.kind));
    });
  }
  redraw();
}

void Onboarding::sync() {
  permissions_->setup_tick();
  const SetupStage stage = permissions::setup_stage(permissions_->snapshot());
  flow_.setup_done = stage.is(K::AllSet);
  const bool on_setup = flow_.step == OnboardingStep::Setup;
  // Equal modes mean the choice is already stored, so a success stops further writes. After a
  // failure saved_mode is unchanged, and the next sync() tries again.
  if ((flow_.step == OnboardingStep::Finale || (on_setup && flow_.setup_done)) && flow_.saved_mode != flow_.mode) {
    if (const auto error = finish_first_run(database_, flow_.mode)) {
      std::fprintf(stderr, "Cannot finish the first run: %s\n", error->c_str());
    } else {
      flow_.saved_mode = flow_.mode;
    }
  }
  if (on_setup) {
    if (const auto floor = milestone_floor(stage.kind)) {
      while (flow_.milestones < *floor) {
        flow_.milestones += 1;
        track(sorvanel_analytics::event::OnboardingStep{milestone_name(static_cast<unsigned>(flow_.milestones)), "done"});
      }
    }
  }
  const bool changed = !(stage == stage_);
  if (changed) {
    const auto in_settings = [](K k) {
      return k == K::AgentNeedsApproval || k == K::ApproveExtension || k == K::EnableExtension;
    };
    // Compares the old stage with the new one, so it must run before stage_ is overwritten. Going
    // from ApproveExtension to EnableExtension keeps the user in the settings; going on to a stage
    // outside the three raises this window.
    if (on_setup && in_settings(stage_.kind) && !in_settings(stage.kind) && hooks_.bring_to_front) {
      hooks_.bring_to_front();
    }
    stage_ = stage;
    stage_since_ = executor_.now();
    set_intensity(intensity(flow_.step, stage_.kind));
  }
  // go_to() redraws by itself. On the setup step a redraw is due even without a change, because
  // screen() also depends on the seconds spent in the stage.
  if (on_setup && flow_.setup_done) {
    go_to(OnboardingStep::Finale);
  } else if (changed || on_setup) {
    redraw();
  }
}

void Onboarding::proceed() {
  if (closing_) return;
  const OnboardingStep step = flow_.step;
  const SetupStage stage = stage_;
  sync();
  // The press was meant for the screen shown before sync(). If setup completes just then, sync()
  // has already moved to the finale, and without this return the same press would go on to
  // finish() and close the window.
  if (flow_.step != step || (step == OnboardingStep::Setup && !(stage_ == stage))) return;
  switch (step) {
    case OnboardingStep::Welcome:
      if (stage_.is(K::MoveToApplications)) {
        if (hooks_.quit) hooks_.quit();
      } else {
        go_to(OnboardingStep::Statistics);
      }
      break;
    // This step moves on through answer_statistics(), which needs a yes or no.
    case OnboardingStep::Statistics: break;
    case OnboardingStep::Rules: go_to(OnboardingStep::Setup); break;
    case OnboardingStep::Setup:
      if (const auto s = screen(); s.primary) perform_setup_action(s.primary->action);
      break;
    case OnboardingStep::Finale: finish(); break;
  }
}

void Onboarding::back() {
  if (flow_.step == OnboardingStep::Welcome) return;
  // Relies on the steps being numbered in the order they are shown: Setup (3) goes back to Rules
  // (2). go_to() turns Setup into Finale while setup is done.
  go_to(static_cast<OnboardingStep>(static_cast<int>(flow_.step) - 1));
}

void Onboarding::answer_statistics(bool share) {
  if (hooks_.set_consent) {
    // A failure to save is printed and does not hold up the flow.
    if (const auto stored = hooks_.set_consent(share); !stored) {
      std::fprintf(stderr, "Cannot save the answer about statistics: %s\n", stored.error().c_str());
    }
  }
  if (share) track(sorvanel_analytics::event::ConsentGiven{Page::OnboardingStatistics});
  go_to(OnboardingStep::Rules);
}

void Onboarding::choose_mode(Mode mode) {
  flow_.mode = mode;
  redraw();
}

void Onboarding::finish() {
  if (closing_) return;
  // Stays set, so the leave hook runs at most once and later calls to proceed() do nothing.
  closing_ = true;
  if (hooks_.leave) hooks_.leave();
}

void Onboarding::perform_setup_action(SetupAction action) {
  const auto started = [&](const char* step) { track(sorvanel_analytics::event::OnboardingStep{step, "started"}); };
  const K stage = stage_.kind;
  switch (action) {
    case SetupAction::SetUp:
      started("background_service");
      permissions_->request(true);
      break;
    case SetupAction::AddExtension:
      started("extension");
      permissions_->request(false);
      break;
    case SetupAction::AllowFiltering:
      started("filter");
      permissions_->enable_filter_again();
      break;
    case SetupAction::Quit:
      if (hooks_.quit) hooks_.quit();
      return;
    case SetupAction::OpenLoginItems: permissions_->open_login_items(); break;
    case SetupAction::OpenSystemSettings:
      permissions_->open_extension_settings();
      permissions_->settings_opened();
      break;
    case SetupAction::TryAgain:
      if (stage == K::AskAgain || stage == K::FilterRefused) {
        permissions_->enable_filter_again();
      } else {
        // retry() clears the time of the last request; otherwise request(false) right after it
        // could be dropped by the two-second guard.
        permissions_->retry();
        if (stage == K::ApproveExtension || stage == K::EnableExtension) permissions_->request(false);
      }
      break;
    case SetupAction::None: return;
  }
  // Shows the action's effect at once instead of at the next tick.
  sync();
}

}  // namespace Sorvanel::onboarding
