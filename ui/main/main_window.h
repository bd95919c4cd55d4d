// The main window: the appearance forced from the settings, the installed
// palette that follows the window's appearance, and the window itself.
// Lives on the UI thread for as long as the window is open.
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <filesystem>
#include <memory>

#include "ui/executor/executor.h"
#include "ui/main/state_object.h"
#include "ui/theme/theme.h"
#include "ui/views/root.h"

class QQuickWindow;

namespace Sorvanel {

// The installed palette as QML reads it.
class ThemeColors : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor glass READ glass NOTIFY changed)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor textMuted READ text_muted NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)

 public:
  explicit ThemeColors(QObject* parent = nullptr);

  // Installs `theme` for the UI thread and tells the bindings.
  void install(const theme::Theme& theme);

  QColor glass() const;
  QColor background() const;
  QColor surface() const;
  QColor text() const;
  QColor text_muted() const;
  QColor border() const;
  QColor accent() const;
  bool dark() const;

 signals:
  void changed();
};

QColor to_qcolor(const theme::Hsla& colour);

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
  ThemeColors& colours() { return colours_; }
  StateObject& state() { return *state_; }
  // Brings the window to the front.
  void activate();

 private:
  void follow_appearance();
  void record_view();

  std::filesystem::path database_;
  ThemeColors colours_;
  state::AppState::Services services_;
  std::unique_ptr<StateObject> state_;
  views::root::PageView recorder_;
  QQmlEngine engine_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace Sorvanel
