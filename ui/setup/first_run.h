// The first-run window: a frameless, transparent window with the dark card
// of the first-run screens, the flame around it, and the state the screens
// bind to. When the first run ends it opens the main window in its place.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QTimer>
#include <QVariantList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "fire/layer.h"
#include "ui/executor/executor.h"
#include "ui/setup/flow.h"
#include "ui/setup/system.h"

class QQuickWindow;

namespace Sorvanel {
class MainWindow;
}

namespace Sorvanel::onboarding {

namespace shell {
// The card's place in the window, in points from its top-left corner.
struct ShellGeometry {
  float width = 680;
  float height = 480;
  float radius = 22;
  float top = 150;
  float left = 90;
};
}  // namespace shell

inline constexpr int kWindowWidth = 860;
inline constexpr int kWindowHeight = 678;

// What the screens read and the buttons call.
class FirstRunView : public QObject {
  Q_OBJECT
  Q_PROPERTY(int step READ step NOTIFY changed)
  Q_PROPERTY(int stage READ stage NOTIFY changed)
  Q_PROPERTY(int progress READ progress NOTIFY changed)
  Q_PROPERTY(bool even READ even NOTIFY changed)
  Q_PROPERTY(int mode READ mode NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString primaryLabel READ primary_label NOTIFY changed)
  Q_PROPERTY(QVariantList secondary READ secondary NOTIFY changed)
  Q_PROPERTY(QString slowNote READ slow_note NOTIFY changed)
  Q_PROPERTY(QString whereNote READ where_note NOTIFY changed)
  Q_PROPERTY(QString helpNote READ help_note NOTIFY changed)
  Q_PROPERTY(bool showSkip READ show_skip NOTIFY changed)
  Q_PROPERTY(QString vaultPicture READ vault_picture CONSTANT)

 public:
  explicit FirstRunView(QObject* parent = nullptr) : QObject(parent) {}
  void attach(std::shared_ptr<Onboarding> onboarding) { onboarding_ = std::move(onboarding); }
  void redraw() { emit changed(); }

  int step() const;
  int stage() const;
  int progress() const;
  bool even() const;
  int mode() const;
  QString title() const;
  QString body() const;
  QString primary_label() const;
  QVariantList secondary() const;
  QString slow_note() const;
  QString where_note() const;
  QString help_note() const;
  bool show_skip() const;
  QString vault_picture() const;

  Q_INVOKABLE void proceed();
  Q_INVOKABLE void back();
  Q_INVOKABLE void answer(bool share);
  Q_INVOKABLE void chooseMode(int mode);
  Q_INVOKABLE void perform(int action);
  Q_INVOKABLE void performPrimary();
  Q_INVOKABLE void skip();
  Q_INVOKABLE void openPrivacyPage();

 signals:
  void changed();
  void closeRequested();
  void quitRequested();

 private:
  std::shared_ptr<Onboarding> onboarding_;
};

// The window and everything it owns.
class FirstRun : public QObject {
  Q_OBJECT

 public:
  // `open_main` makes the main window once the first run is left.
  using OpenMain = std::function<std::unique_ptr<MainWindow>()>;
  FirstRun(std::filesystem::path database, OpenMain open_main);
  ~FirstRun() override;

  // Null when the window could not be opened.
  QQuickWindow* window() const { return window_; }
  FirstRunView& view() { return view_; }
  Onboarding& onboarding() { return *onboarding_; }
  system::System& system() { return *system_; }
  // The main window once the first run has been left.
  MainWindow* main_window() const { return main_.get(); }

 private:
  void leave();

  std::filesystem::path database_;
  OpenMain open_main_;
  shell::ShellGeometry geometry_;
  std::unique_ptr<system::System> system_;
  executor::ThreadExecutor executor_{2};
  QTimer system_poll_;
  QTimer pointer_;
  std::shared_ptr<permissions::Permissions> permissions_;
  FirstRunView view_;
  QQmlEngine engine_;
  QQuickWindow* window_ = nullptr;
  std::optional<sorvanel_fire::layer::Fire> flame_;
  std::shared_ptr<Onboarding> onboarding_;
  std::unique_ptr<MainWindow> main_;
};

// Opens the first-run window and brings it to the front; when it cannot be
// opened, prints "Cannot open the first run: {}" and gives null (the caller
// then opens the main window).
std::unique_ptr<FirstRun> open_first_run_window(const std::filesystem::path& database, FirstRun::OpenMain open_main);

// The address of the product's privacy page.
QString privacy_page();
// The address of the product's web site.
QString web_site();

}  // namespace Sorvanel::onboarding
