// The main window: the appearance forced from the settings, the installed
// palette that follows the window's appearance, and the window itself.
// Lives on the UI thread for as long as the window is open.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "ui/components/quick/palette.h"
#include "ui/executor/executor.h"
#include "ui/main/permissions_object.h"
#include "ui/main/state_object.h"
#include "ui/setup/permissions.h"
#include "ui/setup/system.h"
#include "ui/state/freed_memory.h"
#include "ui/theme/theme.h"
#include "ui/views/root.h"

class QQuickWindow;

namespace Sorvanel {

// The window app's colours as Qt takes them.
using components::to_qcolor;

// The palette for the appearance in effect.
theme::Theme current_theme();

class MainWindow : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1120;
  static constexpr int kHeight = 740;
  static constexpr int kMinimumWidth = 860;
  static constexpr int kMinimumHeight = 520;

  // Opens the window with its application state, whose background work
  // runs on `executor`. Stops the program with "failed to open window"
  // when the window cannot be made.
  MainWindow(std::filesystem::path database, bool background, executor::Executor& executor,
             state::AppState::Services services = {});
  ~MainWindow() override;

  QQuickWindow* window() const { return window_; }
  // The palette every page and component of the window draws with.
  components::Palette& colours() { return colours_; }
  StateObject& state() { return *state_; }
  // The window's own permissions model, which its pages show.
  PermissionsObject& permissions() { return *permissions_object_; }
  // Brings the window to the front.
  void activate();

 private:
  void follow_appearance();
  // Installs `next` for the UI thread and hands it to the palette.
  void install(const theme::Theme& next);
  void record_view();

  std::filesystem::path database_;
  components::Palette colours_;
  state::AppState::Services services_;
  executor::Executor& executor_;
  // The system services the permissions model asks; their answers are
  // delivered on this thread by the poll timer.
  std::unique_ptr<system::System> system_;
  QTimer system_poll_;
  std::shared_ptr<permissions::Permissions> permissions_;
  std::unique_ptr<StateObject> state_;
  PermissionsObject* permissions_object_ = nullptr;
  views::root::PageView recorder_;
  // Hands the memory a page's load and build freed back to the system
  // once the page is drawn.
  state::FreedMemory freed_memory_;
  QQmlEngine engine_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace Sorvanel
