// The first run: welcome, statistics, rules, setup and finale in one
// window. Which step is shown, what moves the flow on (buttons, keys and
// the permissions the system reports), which answers are recorded, how
// strongly the flame burns, and how the first run is finished: the rule
// mode stored, then the marker written. The drawing is the QML's; this is
// the state it binds to, on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/analytics/lib.h"
#include "core/rules/mode.h"
#include "ui/executor/executor.h"
#include "ui/setup/permissions.h"
#include "ui/setup/stages.h"

namespace Sorvanel::onboarding {

using sorvanel_core::rules::set::Mode;

enum class OnboardingStep : std::uint8_t { Welcome = 0, Statistics = 1, Rules = 2, Setup = 3, Finale = 4 };

sorvanel_analytics::Page page_of(OnboardingStep step);

namespace flow {
struct Flow {
  std::uint64_t milestones = 0;
  OnboardingStep step = OnboardingStep::Welcome;
  std::optional<Mode> saved_mode;
  Mode mode = Mode::Ask;
  bool setup_done = false;
};
}  // namespace flow

// The milestone a stage on the setup step raises the count to; none for
// the stages that leave it unchanged.
std::optional<unsigned> milestone_floor(SetupStage::Kind kind);
// The milestones' names in usage events, for milestones 1 to 3.
const char* milestone_name(unsigned milestone);
// The flame's height for a step (and, on the setup step, its stage).
float intensity(OnboardingStep step, SetupStage::Kind kind);

// The stored rule mode; none when none is stored or it cannot be read.
std::optional<Mode> saved_mode(const std::filesystem::path& database);
// Stores the mode, then writes the marker; the first failure's text.
std::optional<std::string> finish_first_run(const std::filesystem::path& database, Mode mode);

class Onboarding : public std::enable_shared_from_this<Onboarding> {
 public:
  using Clock = executor::Executor::Clock;

  struct Hooks {
    std::function<void(float)> set_intensity;  // empty without a flame
    std::function<void()> bring_to_front;
    std::function<void()> redraw;
    // The leave transition, then the main window instead of this one.
    std::function<void()> leave;
    std::function<void()> quit;
    // Records a usage event and wakes the sender.
    std::function<void(const sorvanel_analytics::UsageEvent&)> track;
    std::function<std::expected<void, std::string>(bool)> set_consent;
  };

  // The flow starts at its step; the once-a-second ticker starts with it.
  static std::shared_ptr<Onboarding> create(std::filesystem::path database, flow::Flow flow,
                                            std::shared_ptr<permissions::Permissions> permissions,
                                            executor::Executor& executor, Hooks hooks);

  void go_to(OnboardingStep step);
  void sync();
  void proceed();
  void back();
  void forward() {}
  void answer_statistics(bool share);
  void choose_mode(Mode mode);
  void finish();
  void perform_setup_action(SetupAction action);

  const flow::Flow& flow() const { return flow_; }
  const SetupStage& stage() const { return stage_; }
  std::uint64_t tick() const { return tick_; }
  bool closing() const { return closing_; }
  std::uint64_t seconds_in_stage() const;
  // Whole seconds since the setup step was first shown; none before.
  std::optional<std::uint64_t> setup_seconds() const;
  // The setup screen of the current stage and its time.
  SetupScreen screen() const;
  permissions::Permissions& permissions() { return *permissions_; }

 private:
  Onboarding(std::filesystem::path database, flow::Flow flow, std::shared_ptr<permissions::Permissions> permissions,
             executor::Executor& executor, Hooks hooks)
      : database_(std::move(database)),
        flow_(flow),
        permissions_(std::move(permissions)),
        executor_(executor),
        hooks_(std::move(hooks)) {}

  void run_ticker();
  void set_intensity(float value);
  void track(const sorvanel_analytics::UsageEvent& event);
  void redraw();

  std::filesystem::path database_;
  flow::Flow flow_;
  std::shared_ptr<permissions::Permissions> permissions_;
  executor::Executor& executor_;
  Hooks hooks_;
  SetupStage stage_;
  Clock::time_point stage_since_{};
  std::optional<Clock::time_point> setup_since_;
  std::uint64_t tick_ = 0;
  bool closing_ = false;
  executor::Task ticker_;
  executor::Task flare_;
};

}  // namespace Sorvanel::onboarding
