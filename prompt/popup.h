// The popup, the prompt's only window: a floating, frameless, transparent
// window of 600 by 564 centred on the primary screen, above other windows,
// out of the task bar, that takes no focus when it appears. Its root view
// is a `PromptView` on the current question of the queue.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <chrono>
#include <functional>
#include <vector>

#include "core/settings.h"
#include "prompt/message_loop.h"
#include "prompt/queue_handle.h"
#include "prompt/transport.h"
#include "prompt/view.h"

class QQmlEngine;

namespace sorvanel_prompt::popup {

// The UI thread's executor: the monotonic clock and Qt's precise timers.
class UiExecutor : public QObject, public view::Executor {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void after(std::chrono::nanoseconds delay, std::function<void()> task) override;
};

// The user's settings as the popup reads them at every opening.
using SettingsSource = std::function<sorvanel_core::settings::Settings()>;

// The settings in the database of the user's support folder; the defaults
// when there is no database path.
sorvanel_core::settings::Settings load_settings();

// The choice `sorvanel_fire::appearance::force` takes for a setting: 2 to
// follow the system, 0 for light, 1 for dark.
std::uint8_t appearance_choice(sorvanel_core::settings::Appearance appearance);

class PopupWindows : public app::Windows {
 public:
  // `flame_clock` drives the flames' motion (the monotonic clock when
  // empty); it is read on their render threads.
  PopupWindows(QQmlEngine& engine, view::Executor& executor, SettingsSource settings = load_settings,
               sorvanel_fire::layer::Clock flame_clock = {});
  // Closes the popups still open.
  ~PopupWindows() override;

  // Opens a popup on the queue's current question, its view sending into
  // `answers`. The program stops when the window can't be opened.
  void open(queue::QueueHandle& queue, transport::AnswerSender answers) override;

  // Closes the open popups but one whose view is leaving: that one closes
  // itself when its transition ends.
  void close_all() override;

  // The popups open now.
  std::vector<QQuickWindow*> windows() const;
  std::size_t open_count() const override { return windows().size(); }

 private:
  QQmlEngine& engine_;
  view::Executor& executor_;
  SettingsSource settings_;
  sorvanel_fire::layer::Clock flame_clock_;
  mutable std::vector<QPointer<QQuickWindow>> windows_;
};

// The view of a popup, or nullptr.
view::PromptView* view_of(QQuickWindow* window);

}  // namespace sorvanel_prompt::popup
