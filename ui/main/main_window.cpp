#include "ui/main/main_window.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

#include "core/analytics/lib.h"
#include "core/settings.h"
#include "fire/appearance.h"
#include "ui/main/pages.h"

// The window's QML uses the controls wherever the window opens.
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel {

QColor to_qcolor(const theme::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

ThemeColors::ThemeColors(QObject* parent) : QObject(parent) {}

void ThemeColors::install(const theme::Theme& t) {
  theme::install(t);
  emit changed();
}

QColor ThemeColors::glass() const { return to_qcolor(theme::installed().glass); }
QColor ThemeColors::background() const { return to_qcolor(theme::installed().background); }
QColor ThemeColors::surface() const { return to_qcolor(theme::installed().surface); }
QColor ThemeColors::text() const { return to_qcolor(theme::installed().text); }
QColor ThemeColors::text_muted() const { return to_qcolor(theme::installed().text_muted); }
QColor ThemeColors::border() const { return to_qcolor(theme::installed().border); }
QColor ThemeColors::accent() const { return to_qcolor(theme::installed().accent); }
bool ThemeColors::dark() const { return theme::installed().dark; }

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
    : database_(std::move(database)), services_(services) {
  const auto settings = sorvanel_core::settings::Settings::load(database_);
  sorvanel_fire::appearance::force(force_code(settings.appearance));
  colours_.install(current_theme());

  // The window's base colour is translucent; the page panel shows through
  // to what lies behind the window where a compositor blends it.
  QQuickWindow::setDefaultAlphaBuffer(true);
  engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
  static const bool registered = (register_pages(), true);
  (void)registered;
  state_ = std::make_unique<StateObject>(state::AppState::create(database_, executor, std::move(services)));
  // The window opens on the overview; a start in the background does not
  // count that first view, later ones count all the same.
  const std::uint8_t first = recorder_.update(state_->state().page(), state_->state().rules_tab());
  if (!background && first != 255) {
    services_.track(sorvanel_analytics::event::View{static_cast<sorvanel_analytics::Page>(first)});
  }
  state_->state().observe([this] { record_view(); });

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

MainWindow::~MainWindow() { delete window_; }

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
  colours_.install(next);
}

}  // namespace Sorvanel
