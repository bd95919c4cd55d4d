/*
 * Builds and runs the first-run window. FirstRunView offers the onboarding flow to QML as plain
 * numbers and strings and hands the user's actions back to it. FirstRun creates the flow with
 * hooks that reach the flame, the window and the statistics, attaches the view, and only then
 * creates the QML that reads it. Two timers keep things moving: one polls the system for answers,
 * the other follows the pointer. When the flow leaves, the main window opens before this one
 * closes.
 */
#include "ui/setup/first_run.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>

#include <cstdio>

#include "core/analytics/lib.h"
#include "fire/front.h"
#include "fire/passthrough.h"
#include "fire/transition.h"
#include "platform/bundle/bundle.h"
#include "ui/helpers/usage_sender.h"
#include "ui/main/main_window.h"
#include "ui/setup/icns.h"

#ifndef SORVANEL_WEB_HOST
// Must be a quoted literal, because the addresses below are joined from adjacent string literals
// at compile time.
#define SORVANEL_WEB_HOST "sorvanel.halvdrune.no"
#endif

namespace Sorvanel::onboarding {

using namespace std::chrono_literals;

QString privacy_page() { return QStringLiteral("https://" SORVANEL_WEB_HOST "/privacy"); }
QString web_site() { return QStringLiteral("https://" SORVANEL_WEB_HOST); }

// QML gets enums as their numbers. chooseMode and perform cast numbers back without a range check,
// so QML must pass only valid ones, such as the action values from secondary().
int FirstRunView::step() const { return static_cast<int>(onboarding_->flow().step); }
int FirstRunView::stage() const { return static_cast<int>(onboarding_->stage().kind); }
int FirstRunView::progress() const { return static_cast<int>(setup_progress(onboarding_->stage().kind)); }
bool FirstRunView::even() const { return onboarding_->tick() % 2 == 0; }
int FirstRunView::mode() const { return static_cast<int>(onboarding_->flow().mode); }
QString FirstRunView::title() const { return QString::fromStdString(onboarding_->screen().title); }
QString FirstRunView::body() const { return QString::fromStdString(onboarding_->screen().body); }
QString FirstRunView::primary_label() const {
  const auto s = onboarding_->screen();
  return s.primary ? QString::fromStdString(s.primary->label) : QString();
}
QVariantList FirstRunView::secondary() const {
  QVariantList out;
  for (const auto& a : onboarding_->screen().secondary) {
    out.push_back(QVariantMap{{"label", QString::fromStdString(a.label)}, {"action", static_cast<int>(a.action)}});
  }
  return out;
}
QString FirstRunView::slow_note() const { return QString::fromStdString(onboarding_->screen().slow_note.value_or("")); }
QString FirstRunView::where_note() const {
  return QString::fromStdString(onboarding_->screen().where_note.value_or(""));
}
QString FirstRunView::help_note() const { return QString::fromStdString(onboarding_->screen().help_note.value_or("")); }
// Hidden while there is no setup time, and shown from the 90th second on.
bool FirstRunView::show_skip() const {
  const auto seconds = onboarding_->setup_seconds();
  return seconds && *seconds >= 90;
}

QString FirstRunView::vault_picture() const {
  // Read once per process; a missing or damaged file gives no picture.
  static const QString picture = [] {
    const auto png = mocks::icns_entry(std::filesystem::path(mocks::kVaultIcon), "ic13");
    if (!png || png->empty()) return QString();
    const QByteArray bytes(reinterpret_cast<const char*>(png->data()), static_cast<qsizetype>(png->size()));
    // Embeds the picture in the address itself, so QML can show it without a file or an image
    // provider.
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
  }();
  return picture;
}

void FirstRunView::proceed() { onboarding_->proceed(); }
void FirstRunView::back() { onboarding_->back(); }
void FirstRunView::answer(bool share) { onboarding_->answer_statistics(share); }
void FirstRunView::chooseMode(int mode) { onboarding_->choose_mode(static_cast<Mode>(mode)); }
void FirstRunView::perform(int action) { onboarding_->perform_setup_action(static_cast<SetupAction>(action)); }
// Takes the action from the screen as it is at the click, and does nothing when that screen has no
// primary button.
void FirstRunView::performPrimary() {
  if (const auto s = onboarding_->screen(); s.primary) onboarding_->perform_setup_action(s.primary->action);
}
void FirstRunView::skip() { onboarding_->finish(); }
void FirstRunView::openPrivacyPage() { onboarding_->permissions().open_privacy_page(privacy_page().toStdString()); }

FirstRun::FirstRun(std::filesystem::path database, OpenMain open_main)
    : database_(std::move(database)), open_main_(std::move(open_main)), system_(system::current()) {
  // The system's answers are delivered on this (the main) thread.
  connect(&system_poll_, &QTimer::timeout, this, [this] { system_->manager.poll(); });
  // Ten polls a second; once polling stops, the manager's answers no longer arrive this way.
  system_poll_.start(100);

  flow::Flow flow;
  flow.mode = saved_mode(database_).value_or(Mode::Ask);
  const auto executable = sorvanel_platform::bundle::executable_path();
  permissions_ = permissions::Permissions::create(
      database_, *system_, executor_,
      {[] { return sorvanel_core::event::Timestamp::now().ms; },
       permissions::is_in_applications(executable, sorvanel_platform::workspace::applications_folder())});

  engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Set before the component is created, since the QML looks up firstRun while it loads.
  engine_.rootContext()->setContextProperty(QStringLiteral("firstRun"), &view_);
  QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Sorvanel/App/FirstRun.qml")));
  Onboarding::Hooks hooks;
  // This hook and the next test their pointers because the flow already calls hooks during its
  // creation, when neither flame nor window exists.
  hooks.set_intensity = [this](float v) {
    if (flame_) flame_->set_intensity(v);
  };
  hooks.bring_to_front = [this] {
    if (!window_) return;
    sorvanel_fire::front::keep(window_);
    window_->requestActivate();
  };
  hooks.redraw = [this] { view_.redraw(); };
  hooks.leave = [this] { leave(); };
  hooks.quit = [] { QCoreApplication::quit(); };
  hooks.track = [](const sorvanel_analytics::UsageEvent& event) {
    sorvanel_analytics::track(event);
    // The sender is woken after the event has been recorded, so that it finds the event.
    ANALYTICS_SENDER().wake();
  };
  hooks.set_consent = [](bool yes) { return sorvanel_analytics::set_consent(yes); };

  // The screens bind to the flow from their first frame.
  onboarding_ = Onboarding::create(database_, flow, permissions_, executor_, std::move(hooks));
  // The view's getters use onboarding_ without checking it, so it must be attached before
  // component.create() evaluates any binding.
  view_.attach(onboarding_);
  QObject* root = component.create();
  window_ = qobject_cast<QQuickWindow*>(root);
  // Covers a component that failed to load and a root that is not a window; deleting a null root
  // does nothing. window_ stays null, which open_first_run_window checks.
  if (window_ == nullptr) {
    std::fprintf(stderr, "Cannot open the first run: %s\n", component.errorString().toLocal8Bit().constData());
    delete root;
    return;
  }
  window_->resize(kWindowWidth, kWindowHeight);
  if (const QScreen* screen = window_->screen()) {
    const QRect area = screen->geometry();
    // Uses the centre of the screen's own rectangle, because a second screen need not start at 0,
    // 0.
    window_->setPosition(area.center().x() - kWindowWidth / 2, area.center().y() - kWindowHeight / 2);
  }

  // The flame around the card, at the height of the step shown (the flow
  // asked for it before there was a flame); the card works without it.
  flame_ = sorvanel_fire::layer::Fire::attach(
      window_, {geometry_.left, geometry_.top, geometry_.width, geometry_.height, geometry_.radius},
      intensity(onboarding_->flow().step, onboarding_->stage().kind));
  connect(&view_, &FirstRunView::closeRequested, window_, &QWindow::close);
  // Queued, so the QML handler that asked for it returns before the application starts to quit.
  connect(&view_, &FirstRunView::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  // Qt reports x and y separately; either signal passes on both coordinates, so the flame follows
  // moves in any direction.
  connect(window_, &QWindow::xChanged, this, [this] {
    if (flame_) flame_->set_position(static_cast<float>(window_->x()), static_cast<float>(window_->y()));
  });
  connect(window_, &QWindow::yChanged, this, [this] {
    if (flame_) flame_->set_position(static_cast<float>(window_->x()), static_cast<float>(window_->y()));
  });
  // Clicks outside the card reach the windows behind.
  connect(&pointer_, &QTimer::timeout, this, [this] {
    if (window_) sorvanel_fire::passthrough::follow_pointer(window_, geometry_.width, geometry_.top, geometry_.height);
  });
  // 50 times a second, often enough for the window to change before a click lands.
  pointer_.start(20);
  window_->show();
  sorvanel_fire::transition::arrive(window_, geometry_.top + geometry_.height / 2);
}

// The timers stop first so that neither fires during the teardown. The flame was attached to the
// window and goes before it. The executor is drained in the body, while the members are still
// there.
FirstRun::~FirstRun() {
  pointer_.stop();
  system_poll_.stop();
  onboarding_.reset();
  flame_.reset();
  delete window_;
  executor_.drain();
}

void FirstRun::leave() {
  if (!window_) return;
  sorvanel_fire::transition::leave(window_, geometry_.top + geometry_.height / 2);
  // Gives the leaving transition 200 ms before the windows change over. With this as the context
  // object, Qt drops the call if FirstRun is destroyed in the meantime.
  QTimer::singleShot(200ms, this, [this] {
    if (!window_) return;
    // The main window opens before this one goes, so that the application
    // does not quit for want of a window.
    main_ = open_main_();
    main_->activate();
    // Pointer following and the flame both work on this window, so they end before it closes.
    pointer_.stop();
    flame_.reset();
    window_->close();
  });
}

// Returns null when the window could not be created. Otherwise the caller must keep the result for
// as long as the window is needed, because destroying it deletes the window.
std::unique_ptr<FirstRun> open_first_run_window(const std::filesystem::path& database, FirstRun::OpenMain open_main) {
  auto first_run = std::make_unique<FirstRun>(database, std::move(open_main));
  if (first_run->window() == nullptr) return nullptr;
  // Also when started with "--background".
  first_run->window()->raise();
  first_run->window()->requestActivate();
  return first_run;
}

}  // namespace Sorvanel::onboarding
