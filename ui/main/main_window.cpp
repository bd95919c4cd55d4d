#include "ui/main/main_window.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

#include "core/analytics/lib.h"
#include "core/memory.h"
#include "core/settings.h"
#include "fire/appearance.h"
#include "platform/bundle/bundle.h"
#include "platform/workspace/workspace.h"
#include "ui/main/pages.h"

// The window's QML uses the controls wherever the window opens.
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel {

theme::Theme current_theme() {
  return theme::Theme::for_appearance(sorvanel_fire::appearance::effective() == sorvanel_fire::appearance::Look::Dark
                                          ? theme::Appearance::Dark
                                          : theme::Appearance::Light);
}

namespace {

// The settings' appearance in the terms of the forced appearance: light,
// dark, or follow the system.
std::uint8_t force_code(sorvanel_core::settings::Appearance a) {
  switch (a) {
    case sorvanel_core::settings::Appearance::Light:
      return 0;
    case sorvanel_core::settings::Appearance::Dark:
      return 1;
    case sorvanel_core::settings::Appearance::System:
      break;
  }
  return 2;
}

}  // namespace

MainWindow::MainWindow(std::filesystem::path database, bool background, executor::Executor& executor,
                       state::AppState::Services services)
    : database_(std::move(database)),
      services_(services),
      executor_(executor),
      system_(system::current()),
      freed_memory_(executor, [this] { engine_.collectGarbage(); }, sorvanel_core::memory::give_back_freed_memory) {
  const auto settings = sorvanel_core::settings::Settings::load(database_);
  sorvanel_fire::appearance::force(force_code(settings.appearance));
  install(current_theme());

  // The window's base colour is translucent; the page panel shows through
  // to what lies behind the window where a compositor blends it.
  QQuickWindow::setDefaultAlphaBuffer(true);
  engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
  static const bool registered = (register_pages(), true);
  (void)registered;
  state_ = std::make_unique<StateObject>(state::AppState::create(database_, executor, std::move(services)));
  connect(&system_poll_, &QTimer::timeout, this, [this] { system_->manager.poll(); });
  system_poll_.start(100);
  permissions_ = permissions::Permissions::create(
      database_, *system_, executor,
      {[] { return sorvanel_core::event::Timestamp::now().ms; },
       permissions::is_in_applications(sorvanel_platform::bundle::executable_path(),
                                       sorvanel_platform::workspace::applications_folder())});
  permissions_object_ = new PermissionsObject(permissions_, state_.get());
  state_->set_permissions(permissions_object_);
  // The window opens on the overview; a start in the background does not
  // count that first view, later ones count all the same.
  const std::uint8_t first = recorder_.update(state_->state().page(), state_->state().rules_tab());
  if (!background && first != 255) {
    services_.track(sorvanel_analytics::event::View{static_cast<sorvanel_analytics::Page>(first)});
  }
  state_->state().observe([this] {
    record_view();
    freed_memory_.state_changed(state_->state());
  });
  state_->set_content_changed([this] { freed_memory_.content_changed(); });

  QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Sorvanel/App/MainWindow.qml")));
  QObject* made = component.createWithInitialProperties(
      {{QStringLiteral("colours"), QVariant::fromValue(&colours_)},
       {QStringLiteral("appState"), QVariant::fromValue(state_.get())}});
  window_ = qobject_cast<QQuickWindow*>(made);
  if (window_ == nullptr) {
    std::fprintf(stderr, "failed to open window: %s\n", component.errorString().toLocal8Bit().constData());
    std::abort();
  }
  state_->attach(window_);
  // Drawn on the render thread, heard on this one.
  connect(window_, &QQuickWindow::frameSwapped, this, [this] { freed_memory_.frame_drawn(); });
  window_->setTitle(QStringLiteral("Sorvanel"));
  window_->setMinimumSize({kMinimumWidth, kMinimumHeight});
  window_->resize(kWidth, kHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window_->setPosition(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }
  QObject::connect(&sorvanel_fire::appearance::Notifier::instance(), &sorvanel_fire::appearance::Notifier::changed,
                   this, &MainWindow::follow_appearance);
  window_->show();
}

MainWindow::~MainWindow() {
  delete window_;
  system_poll_.stop();
  permissions_.reset();
  // The permissions model's checks and restarts use the system services on
  // background threads; they end before the services do.
  if (auto* threads = dynamic_cast<executor::ThreadExecutor*>(&executor_)) threads->drain();
}

void MainWindow::record_view() {
  const std::uint8_t code = recorder_.update(state_->state().page(), state_->state().rules_tab());
  if (code != 255) services_.track(sorvanel_analytics::event::View{static_cast<sorvanel_analytics::Page>(code)});
}

void MainWindow::activate() {
  window_->raise();
  window_->requestActivate();
}

void MainWindow::follow_appearance() {
  const theme::Theme next = current_theme();
  if (next == theme::installed()) return;
  install(next);
}

void MainWindow::install(const theme::Theme& next) {
  theme::install(next);
  colours_.set_theme(theme::installed());
}

}  // namespace Sorvanel
