/*
 * Builds the popup windows from QML and ties each one to a view of the queue. open() reads the
 * settings, creates the window, sets its platform options and hands the view a QuickViewWindow,
 * the adapter through which the view acts on its window; only then is the window shown. windows_
 * holds guarded pointers, so a window deleted elsewhere turns null there, and windows() clears out
 * such entries for close_all() and open_count().
 */
#include "prompt/popup.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QTimer>
#include <string>

#include "core/paths.h"
#include "fire/appearance.h"
#include "fire/front.h"
#include "fire/layer.h"
#include "fire/passthrough.h"
#include "fire/transition.h"
#include "fire/x11.h"
#include "prompt/card_font.h"
#include "prompt/card_layout.h"
#include "prompt/fatal.h"

namespace sorvanel_prompt::popup {

namespace {

using sorvanel_core::settings::Appearance;
using sorvanel_core::settings::Settings;

// What the view does to its Qt Quick window.
class QuickViewWindow : public view::ViewWindow {
 public:
  QuickViewWindow(QQuickWindow* window, sorvanel_fire::layer::Clock flame_clock)
      : window_(window), flame_clock_(std::move(flame_clock)) {}

  std::optional<sorvanel_fire::layer::Fire> attach_fire(const sorvanel_fire::layer::CardFrame& card,
                                                        float intensity) override {
    return sorvanel_fire::layer::Fire::attach(window_, card, intensity, flame_clock_);
  }
  void arrive(float pivot_y) override { sorvanel_fire::transition::arrive(window_, pivot_y); }
  void leave(float pivot_y) override { sorvanel_fire::transition::leave(window_, pivot_y); }
  void reset_transition() override { sorvanel_fire::transition::reset(window_); }
  // The menu comes as a position and a size but goes on as two corners: a menu at 10, 20 of 100 by
  // 50 becomes 10, 20, 110, 70. Without a menu the list of extra areas is empty.
  void follow_pointer(float card_height, const std::optional<view::MenuBox>& menu) override {
    std::vector<sorvanel_fire::passthrough::Area> extra;
    if (menu) extra.push_back({menu->x, menu->y, menu->x + menu->width, menu->y + menu->height});
    sorvanel_fire::passthrough::follow_pointer(window_, view::kCardWidth, view::kCardTop, card_height, extra);
  }
  int headline_lines(const std::string& headline) const override {
    return view::wrapped_lines(QString::fromStdString(headline), view::headline_font(),
                               static_cast<qreal>(view::kHeadlineWidth));
  }
  // The guarded pointer is null once the window is deleted, so a later call does nothing. Deletion
  // waits for the event loop, so the window outlives the call that removes it.
  void remove() override {
    if (!window_) return;
    window_->close();
    window_->deleteLater();
  }
  queue::Appearance appearance() const override {
    return sorvanel_fire::appearance::effective() == sorvanel_fire::appearance::Look::Dark
               ? queue::Appearance::Dark
               : queue::Appearance::Light;
  }

 private:
  QPointer<QQuickWindow> window_;
  sorvanel_fire::layer::Clock flame_clock_;
};

// Gives its window the keyboard at its first exposure, then goes.
class FocusOnExposure : public QObject {
 public:
  // As the window's child the filter is deleted with it, so the raw pointer is not left behind by
  // a window that was never exposed.
  explicit FocusOnExposure(QWindow* window) : QObject(window), window_(window) {}

  // Qt sends an expose event also when a window stops being exposed, hence the isExposed() test.
  // The filter runs inside its own handler here, so it goes through deleteLater(); returning false
  // lets the window handle the event as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
      sorvanel_fire::x11::take_focus(window_);
      window_->requestActivate();
      window_->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  QWindow* window_;
};

}  // namespace

void UiExecutor::after(std::chrono::nanoseconds delay, std::function<void()> task) {
  // Rounded up, so that the conversion never shortens the delay: 1,200,000 ns become 2 ms, not 1.
  // With `this` as the timer's context, a task still waiting is dropped when the executor is
  // destroyed.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
  QTimer::singleShot(ms, Qt::PreciseTimer, this, std::move(task));
}

Settings load_settings() {
  const auto path = sorvanel_core::database_path();
  return path ? Settings::load(*path) : Settings{};
}

std::uint8_t appearance_choice(Appearance appearance) {
  switch (appearance) {
    case Appearance::System: return 2;
    case Appearance::Light: return 0;
    case Appearance::Dark: return 1;
  }
  // Reached only by a value outside the enum, which then counts as System.
  return 2;
}

PopupWindows::PopupWindows(QQmlEngine& engine, view::Executor& executor, SettingsSource settings,
                           sorvanel_fire::layer::Clock flame_clock)
    : engine_(engine), executor_(executor), settings_(std::move(settings)), flame_clock_(std::move(flame_clock)) {}

PopupWindows::~PopupWindows() {
  // Closed ones too: their deferred deletion may not have run yet.
  for (const auto& window : windows_) delete window.data();
}

void PopupWindows::open(queue::QueueHandle& queue, transport::AnswerSender answers) {
  const Settings settings = settings_();
  // Forced before the view is built, because QuickViewWindow::appearance() reads the effective
  // look.
  sorvanel_fire::appearance::force(appearance_choice(settings.appearance));

  QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Sorvanel/Prompt/PromptWindow.qml")));
  // Null when the QML fails to load and also when its root is not a QQuickWindow; in the second
  // case the error list may be empty.
  auto* window = qobject_cast<QQuickWindow*>(component.create());
  if (window == nullptr) {
    for (const auto& error : component.errors()) qWarning("%s", qPrintable(error.toString()));
    fatal("failed to open the popup window");
  }

  // The window's options, set before it first maps.
  window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  const QSize size(static_cast<int>(view::kWindowWidth), static_cast<int>(view::kWindowHeight));
  QRect bounds(QPoint(0, 0), size);
  // On a screen of 1920 by 1080 at the origin, 600 by 564 lands at 660, 258. Without a primary
  // screen the window stays at 0, 0.
  if (QScreen* screen = QGuiApplication::primaryScreen()) bounds.moveCenter(screen->geometry().center());
  window->setGeometry(bounds);
  window->setMinimumSize(size);
  window->setMaximumSize(size);
  window->setProperty("_q_showWithoutActivating", true);
  // Makes the native window without mapping it, so that the X11 calls below have a window to work
  // on.
  window->create();
  sorvanel_fire::x11::add_wm_states(window, {QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"),
                                             QStringLiteral("_NET_WM_STATE_SKIP_PAGER"),
                                             QStringLiteral("_NET_WM_STATE_ABOVE")});
  sorvanel_fire::x11::show_on_all_desktops(window);

  auto* view = new view::PromptView(queue, std::move(answers), settings.popup_flame,
                                    std::make_unique<QuickViewWindow>(window, flame_clock_), executor_, window);
  // Each signal tells of one coordinate only, so both are read afresh. The view is the
  // connections' context: they end when it is deleted.
  const auto moved = [window, view] { view->window_moved(static_cast<float>(window->x()), static_cast<float>(window->y())); };
  QObject::connect(window, &QWindow::xChanged, view, moved);
  QObject::connect(window, &QWindow::yChanged, view, moved);
  // view_of() reads this property back; the name and the type must match there.
  window->setProperty("view", QVariant::fromValue(view));
  windows_.emplace_back(window);

  // The window takes no focus when it appears; the keyboard goes to it all
  // the same, from its first exposure on (it can take the focus only once
  // it is mapped), so that the first Escape reaches it.
  window->installEventFilter(new FocusOnExposure(window));
  // Shown last, since the first exposure may follow and the focus filter must already be in place.
  window->show();
  // Above other windows, and put back there when the window manager lowers it.
  sorvanel_fire::front::keep(window);
}

void PopupWindows::close_all() {
  // windows() returns a list of its own, so closing a window does not disturb the loop.
  for (QQuickWindow* window : windows()) {
    if (view::PromptView* view = view_of(window); view && view->leaving()) continue;
    window->close();
    window->deleteLater();
  }
}

// Prunes the mutable list although it is const: a window that is deleted or no longer visible is
// dropped, and nothing but open() adds to the list.
std::vector<QQuickWindow*> PopupWindows::windows() const {
  std::erase_if(windows_, [](const QPointer<QQuickWindow>& w) { return w.isNull() || !w->isVisible(); });
  std::vector<QQuickWindow*> open;
  for (const auto& w : windows_) open.push_back(w.data());
  return open;
}

// A null window, or one without the "view" property, gives nullptr.
view::PromptView* view_of(QQuickWindow* window) {
  return window ? window->property("view").value<view::PromptView*>() : nullptr;
}

}  // namespace sorvanel_prompt::popup
