/*
 * Turns the window's input and its own timers into the sidebar's fold and the history swipe, and
 * hands QML the values to draw. Wheel and pointer events come in through the event filter;
 * render() then advances both animations to the executor's current time, stores the drawn swipe
 * position and emits the change signals. While either still moves, render() asks for another
 * frame, so the loop stops by itself at rest. The getters compute their values on demand, so QML
 * sees a change only once the matching signal is emitted.
 */
#include "ui/main/root_object.h"

#include <QEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

#include "ui/components/tint.h"
#include "ui/main/main_window.h"
#include "ui/main/state_object.h"
#include "ui/views/root.h"
#include "ui/views/sidebar.h"

namespace Sorvanel {

namespace {

using views::root::SwipePhase;
using views::root::TouchPhase;

// How long a reveal requested by track_pointer() waits before reveal_after_delay() runs.
constexpr std::chrono::milliseconds kRevealDelay{100};
// The gap between requested animation frames: 1000 / 16 gives about 62 a second.
constexpr std::chrono::milliseconds kFrame{16};

// Both palettes are built once, on first use, and live until the program ends, so callers may keep
// the reference.
const theme::Theme& palette(bool dark) {
  static const theme::Theme light = theme::Theme::light();
  static const theme::Theme night = theme::Theme::dark_palette();
  return dark ? night : light;
}

// The length is passed along, so the view needs no terminating zero.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QVariantList to_list(const components::ShadowList& layers) {
  QVariantList list;
  for (const components::ShadowLayer& layer : layers) {
    list.append(QVariantMap{{"color", to_qcolor(layer.colour)},
                            {"x", layer.x},
                            {"y", layer.y},
                            {"blur", layer.blur},
                            {"spread", layer.spread},
                            {"inset", layer.inset}});
  }
  return list;
}

QVariantMap to_map(const views::root::StageLayer& layer) {
  return {{"left", layer.left}, {"width", layer.width}, {"innerWidth", layer.inner_width}, {"sliding", layer.sliding}};
}

// The platform's scroll phases as the swipe counts them.
TouchPhase touch_of(Qt::ScrollPhase phase) {
  switch (phase) {
    case Qt::ScrollBegin:
      return TouchPhase::Started;
    case Qt::ScrollEnd:
      return TouchPhase::Ended;
    // Covers scroll updates and momentum, and also events without a phase; wheel() turns the
    // latter away unless they carry pixels.
    default:
      return TouchPhase::Moved;
  }
}

}  // namespace

// The state object and the executor are held by reference and must outlive this object.
RootObject::RootObject(StateObject& state, executor::Executor& executor, fold::SidebarFold fold, QObject* parent)
    : QObject(parent),
      state_(state),
      executor_(executor),
      fold_(std::move(fold)),
      reduce_motion_(state.state().reduce_motion()) {}

RootObject::~RootObject() {
  // The window may be gone first; the guarded pointer is null then.
  if (window_) window_->removeEventFilter(this);
}

QQuickWindow* RootObject::quick_window() const { return qobject_cast<QQuickWindow*>(window_.data()); }

void RootObject::attach(QQuickWindow* window) {
  window_ = window;
  window->installEventFilter(this);
  // The width signal reports later changes only, so the present width is taken by hand.
  set_window_width(window->width());
  connect(window, &QWindow::widthChanged, this, [this](int width) { set_window_width(width); });
}

QVariantMap RootObject::placement() const {
  const auto p = views::root::sidebar_placement(fold_.progress(), fold_.reveal());
  return {{"visible", p.visible},   {"top", p.top},
          {"bottom", p.bottom},     {"left", p.left},
          {"width", p.width},       {"opacity", p.opacity},
          {"card", p.card},         {"blocksInput", p.blocks_input},
          {"popoverShadow", p.popover_shadow}};
}

QString RootObject::fold_tooltip() const { return text(views::sidebar::fold_tooltip(fold_.collapsed())); }

// An entry without a tile gets -1, so QML finds a number under that key in either case.
QVariantList RootObject::entries() const {
  QVariantList list;
  for (const auto& entry : views::sidebar::entries()) {
    list.append(QVariantMap{{"id", text(entry.id)},
                            {"label", text(entry.label)},
                            {"key", text(state::page_key(entry.page))},
                            {"tile", entry.tile ? *entry.tile : -1}});
  }
  return list;
}

QString RootObject::active_entry() const {
  const auto id = views::sidebar::active_entry(state_.state().page());
  return id ? text(*id) : QString();
}

void RootObject::set_window_width(double width) {
  // An unchanged width emits nothing, which also keeps a QML binding that writes the value back
  // from looping.
  if (width == window_width_) return;
  window_width_ = width;
  emit stageChanged();
}

// Depends on the sidebar's width as well as the window's, which is why render() emits stageChanged
// too.
double RootObject::stage_width() const {
  return static_cast<double>(views::root::stage_width(static_cast<float>(window_width_), fold_.width()));
}

bool RootObject::shows_error() const {
  return state_.state().error_text().has_value() && views::root::is_data_page(state_.state().page().kind);
}

bool RootObject::world_map() const { return state_.state().page().kind == state::Page::Kind::WorldMap; }

// Needs both a drawn position and a history entry on the side the swipe heads for.
bool RootObject::swiping() const {
  return drawn_.has_value() && state_.navigator().neighbour(swipe_.going_forward) != nullptr;
}

// With no swipe drawn the layers are laid out for position 0, so QML has a valid stage at rest.
QVariantMap RootObject::stage() const {
  const auto layers =
      views::root::stage_layers(swipe_.going_forward, drawn_.value_or(0), static_cast<float>(stage_width()));
  return {{"current", to_map(layers.current)},
          {"neighbour", to_map(layers.neighbour)},
          {"currentOnTop", layers.current_on_top}};
}

QUrl RootObject::neighbour_source() const {
  const auto* entry = state_.navigator().neighbour(swipe_.going_forward);
  return entry == nullptr || !drawn_ ? QUrl() : PageRegistry::source(entry->page.kind);
}

// Follows the same conditions as neighbour_source(), so the page and its model appear and vanish
// together.
QObject* RootObject::neighbour_model() const {
  const auto* entry = state_.navigator().neighbour(swipe_.going_forward);
  return entry == nullptr || !drawn_ ? nullptr : state_.model_for(*entry);
}

QVariantMap RootObject::neighbour_view() const {
  return {{"source", neighbour_source()}, {"model", QVariant::fromValue(neighbour_model())}};
}

bool RootObject::neighbour_is_map() const {
  const auto* entry = state_.navigator().neighbour(swipe_.going_forward);
  return entry != nullptr && entry->page.kind == state::Page::Kind::WorldMap;
}

void RootObject::set_reduce_motion(bool on) {
  if (on == reduce_motion_) return;
  reduce_motion_ = on;
  emit reduceMotionChanged();
}

// Returns true only when the swipe accepted the event; the event filter then keeps it from the
// window's items.
bool RootObject::wheel(TouchPhase touch, bool pixels, float dx, float dy) {
  // The world map uses the wheel itself, and a mouse wheel never swipes.
  if (world_map() || !pixels) return false;
  const auto& nav = state_.navigator();
  const float width = static_cast<float>(stage_width());
  const SwipePhase before = swipe_.phase;
  if (!swipe_.step(touch, executor_.now(), nav.can_go_back(), nav.can_go_forward(), dx, dy, width)) return false;
  // The watchdog starts only on the step that enters tracking, so further movement does not push
  // its first round back. Its rounds keep using the stage width from that moment.
  if (before != SwipePhase::Tracking && swipe_.phase == SwipePhase::Tracking) {
    swipe_task_ = executor::later(executor_, views::root::Swipe::kWatchdogEvery, [this, width] { watchdog_round(width); });
  }
  render();
  return true;
}

// Wait arms the next round, Settled draws the result and may start the closing animation through
// render(), and End lets the timer lapse.
void RootObject::watchdog_round(float width) {
  switch (swipe_.watchdog(executor_.now(), width)) {
    case views::root::Swipe::Watch::Wait:
      swipe_task_ = executor::later(executor_, views::root::Swipe::kWatchdogEvery, [this, width] { watchdog_round(width); });
      return;
    case views::root::Swipe::Watch::Settled:
      render();
      return;
    case views::root::Swipe::Watch::End:
      return;
  }
}

void RootObject::track_pointer(bool inside, float x) {
  const auto step = views::root::track_pointer(fold_.collapsed(), fold_.reveal_open(), reveal_task_.active(), inside, x);
  if (step.close_reveal) {
    fold_.close_peek(executor_.now());
    render();
  }
  // Cancelling comes before starting: the other way round, a step asking for both would drop the
  // timer it had just set.
  if (step.cancel_task) reveal_task_ = executor::Task();
  if (step.start_task) reveal_task_ = executor::later(executor_, kRevealDelay, [this] { reveal_after_delay(); });
}

void RootObject::reveal_after_delay() {
  // The task has fired, so it is let go and no longer counts as a pending reveal.
  reveal_task_.detach();
  // Checked again because the sidebar may have been unfolded or revealed during the delay.
  if (fold_.collapsed() && !fold_.reveal_open()) fold_.open_peek(executor_.now());
  render();
}

void RootObject::navigate(bool forward) {
  // The swipe ends first, so the render below does not ask for the same navigation again. Focus
  // moves only if the navigator reports a step taken.
  swipe_.finish();
  if (state_.navigator_for_root().navigate(state_.state(), forward)) focus_root();
  render();
}

void RootObject::page_visited() {
  swipe_.finish();
  // A sidebar that was only slid out goes back once a page is visited; an unfolded one stays.
  if (fold_.collapsed() && fold_.reveal_open()) fold_.close_peek(executor_.now());
  focus_root();
  render();
}

void RootObject::focus_root() {
  QQuickWindow* window = quick_window();
  if (window == nullptr) return;
  if (QQuickItem* root = window->contentItem()) root->forceActiveFocus();
}

// The motion setting is taken over before QML hears of the page, so later renders use the new
// value.
void RootObject::state_changed() {
  set_reduce_motion(state_.state().reduce_motion());
  emit pageChanged();
}

void RootObject::toggleFold() {
  fold_.toggle(executor_.now());
  render();
}

// Everything is advanced to one and the same time, and the drawn position is stored before the
// signals, because QML may read the getters while they are emitted.
void RootObject::render() {
  const auto now = executor_.now();
  fold_.tick(now, reduce_motion_);
  const auto progress = swipe_.advance(now, reduce_motion_, static_cast<float>(stage_width()));
  drawn_ = progress.drawn;
  emit foldChanged();
  emit stageChanged();
  emit swipeChanged();
  // navigate() ends the swipe and renders once more. That inner render asks for any further frame,
  // so this one returns.
  if (progress.navigate) {
    navigate(swipe_.going_forward);
    return;
  }
  if (fold_.animating() || progress.animating) request_frame();
}

void RootObject::request_frame() {
  // At most one frame is pending, however many events call render() before it is due.
  if (frame_task_.active()) return;
  frame_task_ = executor::later(executor_, kFrame, [this] {
    // Released before rendering; otherwise the task would still count as active and render() could
    // not ask for the next frame.
    frame_task_.detach();
    render();
  });
}

// Returning true consumes the event, false lets it travel on. Only a wheel event taken by the
// swipe is consumed.
bool RootObject::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.data()) return false;
  switch (event->type()) {
    case QEvent::Wheel: {
      QQuickWindow* window = quick_window();
      if (window == nullptr) return false;
      auto* wheel_event = static_cast<QWheelEvent*>(event);
      // Looked up by object name at the first wheel event and then kept. If the item is destroyed,
      // the pointer turns null and the next event searches again.
      if (!page_area_) page_area_ = window->findChild<QQuickItem*>(QStringLiteral("history-swipe"));
      QQuickItem* area = page_area_.data();
      if (area == nullptr || !area->contains(area->mapFromScene(wheel_event->position()))) return false;
      // A trackpad reports pixels and the phases of its gesture (whose first
      // event may carry no movement); a mouse wheel reports lines alone.
      const bool pixels = !wheel_event->pixelDelta().isNull() || wheel_event->phase() != Qt::NoScrollPhase;
      // A gesture's opening event with delta (0, 0) and phase ScrollBegin still counts as pixels
      // and reaches the swipe as Started.
      const QPointF delta = QPointF(wheel_event->pixelDelta());
      return wheel(touch_of(wheel_event->phase()), pixels, static_cast<float>(delta.x()),
                   static_cast<float>(delta.y()));
    }
    case QEvent::MouseMove:
      track_pointer(true, static_cast<float>(static_cast<QMouseEvent*>(event)->scenePosition().x()));
      // Pointer moves are only observed, so hovering in the items keeps working.
      return false;
    case QEvent::Leave:
      track_pointer(false, 0);
      return false;
    default:
      return false;
  }
}

QVariantMap RootObject::entryLook(bool dark, bool active, bool hovered, bool pressed) const {
  const auto look = views::sidebar::entry_look(palette(dark), active, hovered, pressed);
  return {{"background", to_qcolor(look.background)},
          {"border", to_qcolor(look.border)},
          {"shadow", look.control_shadow ? to_list(components::control_shadow(palette(dark))) : QVariantList()}};
}

QVariantMap RootObject::foldButtonLook(bool dark, bool hovered, bool pressed) const {
  const auto look = views::sidebar::fold_button_look(palette(dark), hovered, pressed);
  return {{"opacity", look.opacity}, {"background", to_qcolor(look.background)}};
}

QColor RootObject::overlayBackground(bool dark, double card) const {
  return to_qcolor(views::root::overlay_background(dark, static_cast<float>(card)));
}

QColor RootObject::pageGlow(bool dark) const { return to_qcolor(palette(dark).glow); }

// An unknown name gives an empty list, which means no shadow.
QVariantList RootObject::shadow(const QString& which, bool dark) const {
  if (which == QLatin1String("card")) return to_list(components::card_shadow(palette(dark)));
  if (which == QLatin1String("control")) return to_list(components::control_shadow(palette(dark)));
  if (which == QLatin1String("popover")) return to_list(components::popover_shadow(palette(dark)));
  return {};
}

}  // namespace Sorvanel
