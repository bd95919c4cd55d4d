/*
 * Runs the question card from its arrival to its exit. The view keeps its own copy of the queue's
 * current question, and each draw first syncs that copy, then rebuilds the colours, badges, lists
 * and countdown and emits changed. Input handlers alter state and ask for a draw, which a
 * zero-delay task carries out. An answer, a dismissal or the deadline sends one message and starts
 * the leave step, whose timer settles the question in the queue and either brings in the next one
 * or removes the window. Timers are not cancelled; their callbacks check the state they find.
 */
#include "prompt/view.h"

#include <cmath>
#include <string>

#include "fire/appearance.h"
#include "prompt/card_font.h"
#include "prompt/card_layout.h"
#include "prompt/card_text.h"
#include "prompt/fatal.h"

namespace sorvanel_prompt::view {

namespace {

using namespace std::chrono_literals;
using protocol::AppKind;

// Measured from shown_at_, which show sets anew for each question: a click 399 ms after that is
// dropped, one at 400 ms counts.
constexpr auto kClickGuard = 400ms;
constexpr auto kLeaveTime = 200ms;
constexpr auto kPointerInterval = 20ms;
constexpr auto kFrameInterval = 16ms;

// The length is passed explicitly because a string_view need not end in a null byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::pair<QString, QColor> badge_of(std::string_view name) {
  const Badge badge = initial_badge(name);
  return {q(badge.text), QColor::fromHslF(badge.hue, 0.55f, 0.5f, 1.0f)};
}

// A task on the view that does nothing once the view is gone.
template <typename Body>
std::function<void()> on_view(PromptView* view, Body body) {
  // QPointer turns null when the view is destroyed, so a task still waiting in the executor then
  // does nothing instead of using a dangling pointer.
  return [guard = QPointer<PromptView>(view), body = std::move(body)]() mutable {
    if (PromptView* self = guard.data()) body(*self);
  };
}

}  // namespace

// The four components must lie within 0 to 1, the range fromHslF accepts.
QColor to_qcolor(const queue::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

// The order matters: show fills question_, card_height_ and deadline_, which the fire, the arrival
// and the deadline timer read. last_frame_ is set before the first draw so that its elapsed time
// starts from now.
PromptView::PromptView(queue::QueueHandle& queue, transport::AnswerSender answers, bool flame,
                       std::unique_ptr<ViewWindow> window, Executor& executor, QObject* parent)
    : QObject(parent),
      queue_(queue),
      answers_(std::move(answers)),
      window_(std::move(window)),
      executor_(executor),
      flame_(flame) {
  sites_.setParent(this);
  details_.setParent(this);
  connect(&sorvanel_fire::appearance::Notifier::instance(), &sorvanel_fire::appearance::Notifier::changed, this,
          &PromptView::request_draw);
  connect(&queue_, &queue::QueueHandle::changed, this, &PromptView::request_draw);

  const protocol::Question* current = queue_.queue().current();
  if (current == nullptr) fatal("a window is only opened when there is a question");
  show(*current);
  if (flame_) attach_fire();
  last_frame_ = executor_.now();
  window_->arrive(card_centre(card_height_));
  arm_deadline();
  follow_pointer_loop();
  draw();
}

PromptView::~PromptView() = default;

// Resets everything that belongs to one question, including the menu and the chosen scope and
// duration. Callers that need the previous risk or height must read them before this call.
void PromptView::show(const protocol::Question& question) {
  question_ = question;
  menu_.close();
  card_height_ = height_for(question_);
  app_image_ = question_.app_icon ? PublishedImage(*question_.app_icon) : PublishedImage();
  host_image_ = question_.host_icon ? PublishedImage(*question_.host_icon) : PublishedImage();
  site_images_.clear();
  if (const auto* app = std::get_if<AppKind>(&question_.kind)) {
    // A site without an icon still gets an empty entry, which keeps site_images_ at the same
    // indexes as the question's sites.
    for (const auto& site : app->sites) {
      site_images_.push_back(site.icon ? PublishedImage(*site.icon) : PublishedImage());
    }
  }
  // For an app question this scope is final, since the menus that change scope and duration open
  // only for the other kinds.
  scope_ = std::holds_alternative<AppKind>(question_.kind) ? protocol::Scope::App : protocol::Scope::Destination;
  duration_ = protocol::Duration::Always;
  shown_at_ = executor_.now();
  const auto remaining = std::chrono::milliseconds(question_.remaining_ms);
  // Zero remaining_ms means no deadline. With 30000, the deadline is 30 s after showing and
  // lifetime_ is 30 s, so ten seconds later draw works out the countdown from 20 s left of 30 s.
  deadline_ = question_.remaining_ms == 0 ? std::nullopt : std::optional(shown_at_ + remaining);
  lifetime_ = remaining;
}

float PromptView::height_for(const protocol::Question& question) const {
  return card_height_for(question, window_->headline_lines(view::headline(question)));
}

void PromptView::attach_fire() {
  const sorvanel_fire::layer::CardFrame card{kCardLeft, kCardTop, kCardWidth, card_height_, kCardRadius};
  // The new flame is attached before the old one goes out.
  auto replacement = window_->attach_fire(card, flame_intensity(question_.risk));
  fire_ = std::move(replacement);
}

// Brings the view's copy in line with the queue. While the card is leaving, or when the queue is
// empty, the old question stays on display.
void PromptView::refresh() {
  if (leaving_) return;
  const protocol::Question* current = queue_.queue().current();
  if (current == nullptr) return;
  // For the same question only the live parts are copied, so the user's scope, duration, open menu
  // and the running deadline survive a queue change.
  if (current->id == question_.id) {
    question_.flows = current->flows;
    question_.similar = current->similar;
    return;
  }
  const float height = height_for(*current);
  // Compared before show overwrites the old risk and height; the flame is replaced only when one
  // of them differs.
  const bool reattach = flame_ && (current->risk != question_.risk || height != card_height_);
  const protocol::Question next = *current;
  show(next);
  if (reattach) attach_fire();
  // The previous question's timer may still fire, but it finds another id and does nothing.
  arm_deadline();
}

void PromptView::draw() {
  refresh();

  const queue::Palette& base = queue::prompt_palette(window_->appearance());
  const queue::Palette palette = flame_ ? base : base.without_flame();
  palette_.clear();
  for (std::size_t n = 0; n < queue::Palette::kColours; ++n) palette_.push_back(to_qcolor(palette.colour(n)));

  const auto now = executor_.now();
  // The elapsed time is clamped at zero, so the easing never gets a negative step.
  const double k = hover_factor(std::max(now - last_frame_, Clock::duration::zero()));
  last_frame_ = now;
  bool frames = ease_towards(deny_hover_amount_, deny_hovered_ ? 1.0f : 0.0f, k);
  // The call stands left of the || so that it runs even when frames is already true; the other way
  // round, this hover would stall while the first one eases.
  frames = ease_towards(allow_hover_amount_, allow_hovered_ ? 1.0f : 0.0f, k) || frames;

  countdown_fraction_ = 0;
  if (deadline_) {
    const auto remaining = std::max(*deadline_ - now, Clock::duration::zero());
    countdown_fraction_ = view::countdown_fraction(remaining, lifetime_);
    if (countdown_fraction_ > 0) frames = true;
  }

  headline_ = q(view::headline(question_));
  // An open menu is rebuilt on each draw because its entries depend on the scope, the duration and
  // the similar data, all of which can change while it is open.
  if (const auto kind = menu_.kind()) menu_.update(menu_entries_for(*kind));
  app_badge_ = badge_of(question_.app_name);
  host_badge_ = badge_of(question_.host ? *question_.host : question_.ip);

  QList<QVariantMap> sites;
  if (const auto* app = std::get_if<AppKind>(&question_.kind)) {
    for (std::size_t i = 0; i < app->sites.size(); ++i) {
      const auto [text, colour] = badge_of(app->sites[i].name);
      sites.push_back({{"name", q(app->sites[i].name)},
                       {"image", i < site_images_.size() ? site_images_[i].url() : QString()},
                       {"badgeText", text},
                       {"badgeColor", colour}});
    }
  }
  sites_.set(std::move(sites));

  QList<QVariantMap> rows;
  for (const DetailRow& row : detail_rows(question_)) rows.push_back({{"label", q(row.label)}, {"value", q(row.value)}});
  details_.set(std::move(rows));

  emit changed();
  // Draws also come from request_draw, so the flag keeps a single frame timer waiting; otherwise
  // each extra draw would start another chain of frames.
  if (frames && !frame_pending_) {
    frame_pending_ = true;
    executor_.after(kFrameInterval, on_view(this, [](PromptView& view) {
      view.frame_pending_ = false;
      view.draw();
    }));
  }
}

// Folds any number of requests into one draw. The flag is cleared before drawing, so a request
// made during the draw schedules another.
void PromptView::request_draw() {
  if (draw_pending_) return;
  draw_pending_ = true;
  executor_.after(0ms, on_view(this, [](PromptView& view) {
    view.draw_pending_ = false;
    view.draw();
  }));
}

// The callback carries the question's id, so a timer that outlives its question cannot dismiss the
// next one. A deadline already past gives a zero delay.
void PromptView::arm_deadline() {
  if (!deadline_) return;
  const std::uint64_t id = question_.id;
  const auto delay = std::max(*deadline_ - executor_.now(), Clock::duration::zero());
  executor_.after(delay, on_view(this, [id](PromptView& view) {
    if (view.leaving_ || view.question_.id != id) return;
    view.send(protocol::Dismiss{.id = id});
    view.leave();
  }));
}

// Each turn schedules the next, and the chain ends when the view is destroyed, because on_view
// then skips the body.
void PromptView::follow_pointer_loop() {
  executor_.after(kPointerInterval, on_view(this, [](PromptView& view) {
    view.follow_pointer();
    view.follow_pointer_loop();
  }));
}

void PromptView::follow_pointer() {
  window_->follow_pointer(card_height_, menu_.is_open() ? std::optional(menu_.box()) : std::nullopt);
}

std::vector<MenuEntry> PromptView::menu_entries_for(MenuKind kind) const {
  return view::menu_entries(kind, scope_, duration_, question_.similar);
}

void PromptView::open_menu(MenuKind kind, qreal x, qreal y) {
  if (leaving_) return;
  std::vector<MenuEntry> entries = menu_entries_for(kind);
  const MenuBox card{kCardLeft, kCardTop, kCardWidth, card_height_};
  // The box is sized from the entry count, so it must be worked out before the entries are moved
  // into the menu.
  const MenuBox box = view::menu_box(x, y, entries.size(), card);
  menu_.open(kind, std::move(entries), box);
  // The menu takes clicks at once, not only at the pointer loop's next turn.
  follow_pointer();
  request_draw();
}

void PromptView::openScopeMenu(qreal x, qreal y) {
  if (site_question()) open_menu(MenuKind::Scope, x, y);
}
void PromptView::openDurationMenu(qreal x, qreal y) {
  if (site_question()) open_menu(MenuKind::Duration, x, y);
}

void PromptView::menuPointer(qreal x, qreal y) {
  if (!menu_.is_open()) return;
  const int before = menu_.highlighted();
  menu_.hover(entry_at(menu_.box(), menu_.entries().size(), x, y));
  // Pointer moves within one entry leave the highlight as it was and cost no draw.
  if (menu_.highlighted() != before) request_draw();
}

void PromptView::menuClick(qreal x, qreal y) {
  if (!menu_.is_open()) return;
  // A click on the menu's padding leaves it open.
  const int index = entry_at(menu_.box(), menu_.entries().size(), x, y);
  if (index < 0) return;
  const auto action = menu_.choose(index);
  follow_pointer();
  if (action) perform(*action);
  request_draw();
}

void PromptView::closeMenu() {
  if (menu_.is_open()) drop_menu();
}

void PromptView::drop_menu() {
  menu_.close();
  follow_pointer();
  request_draw();
}

void PromptView::menu_key(MenuKey key) {
  if (!menu_.is_open()) return;
  const auto action = menu_.key(key);
  // If the key closed the menu, the window is told at once that the menu's box no longer applies.
  if (!menu_.is_open()) follow_pointer();
  if (action) perform(*action);
  request_draw();
}

// With a menu open, Escape goes to the menu alone; the question is dismissed only when no menu is
// open.
void PromptView::escape() {
  if (menu_.is_open()) {
    menu_key(MenuKey::Escape);
    return;
  }
  dismiss();
}

void PromptView::perform(MenuAction action) {
  switch (action) {
    case MenuAction::Destination: destination(); return;
    case MenuAction::AnyDestination: anyDestination(); return;
    case MenuAction::Once: once(); return;
    case MenuAction::Today: today(); return;
    case MenuAction::Always: always(); return;
  }
}

int PromptView::textPixels(qreal pixels) const { return text_size(pixels).pixels; }
qreal PromptView::textScale(qreal pixels) const { return text_size(pixels).scale; }

QVariantList PromptView::menu_entries() const {
  QVariantList entries;
  for (const MenuEntry& entry : menu_.entries()) {
    entries.push_back(QVariantMap{{"text", q(entry.text)}, {"checked", entry.checked}});
  }
  return entries;
}

QRectF PromptView::menu_box() const {
  const MenuBox& box = menu_.box();
  return menu_.is_open() ? QRectF(box.x, box.y, box.width, box.height) : QRectF();
}

void PromptView::send(protocol::FromPrompt message) {
  // Never waits; with the writer gone the message is lost and the view goes on.
  (void)answers_.send(std::move(message));
}

// Sends the verdict with the scope and duration as they stand now. The leaving_ check stops a
// second click from answering again while the card is on its way out.
void PromptView::answer(protocol::Verdict verdict) {
  if (leaving_) return;
  if (executor_.now() - shown_at_ < kClickGuard) return;
  send(protocol::Response{.id = question_.id, .verdict = verdict, .scope = scope_, .duration = duration_});
  leave();
}

void PromptView::answerLeft() { answer(left_button(question_.kind).verdict); }
void PromptView::answerRight() { answer(right_button(question_.kind).verdict); }

// Unlike answer, this has no click guard, so a question can be dismissed as soon as it appears.
void PromptView::dismiss() {
  if (leaving_) return;
  send(protocol::Dismiss{.id = question_.id});
  leave();
}

// Setting leaving_ first blocks further answers, menus and refreshes, so question_ still names the
// finished question when the timer settles it.
void PromptView::leave() {
  leaving_ = true;
  if (menu_.is_open()) drop_menu();
  window_->leave(card_centre(card_height_));
  executor_.after(kLeaveTime, on_view(this, [](PromptView& view) {
    queue::QueueHandle& queue = view.queue_;
    queue.queue().settle(view.question_.id);
    queue.notify();
    // With nothing left to ask, leaving_ stays true, so late input sends no message while the
    // window is removed.
    if (queue.queue().current() == nullptr) {
      view.window_->remove();
      return;
    }
    if (!view.leaving_) return;
    // Must be cleared before refresh, which otherwise returns early; refresh in turn must run
    // before arrive, which needs the new card's height.
    view.leaving_ = false;
    view.refresh();
    view.window_->reset_transition();
    view.window_->arrive(card_centre(view.card_height_));
    view.request_draw();
  }));
}

void PromptView::destination() {
  scope_ = protocol::Scope::Destination;
  request_draw();
}
void PromptView::anyDestination() {
  scope_ = protocol::Scope::App;
  request_draw();
}
void PromptView::once() {
  duration_ = protocol::Duration::Once;
  request_draw();
}
void PromptView::today() {
  duration_ = protocol::Duration::Today;
  request_draw();
}
void PromptView::always() {
  duration_ = protocol::Duration::Always;
  request_draw();
}

void PromptView::setDenyHovered(bool hovered) {
  deny_hovered_ = hovered;
  request_draw();
}
void PromptView::setAllowHovered(bool hovered) {
  allow_hovered_ = hovered;
  request_draw();
}

// fire_ is set only by attach_fire, so without a flame there is nothing to move.
void PromptView::window_moved(float x, float y) {
  if (fire_) fire_->set_position(x, y);
}

bool PromptView::site_question() const { return !std::holds_alternative<AppKind>(question_.kind); }
QString PromptView::scope_label() const { return q(view::scope_label(scope_, question_.similar)); }
QString PromptView::any_site_label() const { return q(view::any_site_label(question_.similar)); }
QString PromptView::duration_label() const { return q(view::duration_label(duration_)); }
QString PromptView::left_label() const { return q(left_button(question_.kind).label); }
QString PromptView::right_label() const { return q(right_button(question_.kind).label); }

// Scales the alpha the palette colour already has: 0.8 becomes 0.36. It relies on draw having
// filled palette_, which the constructor ensures.
QColor PromptView::badge_border_colour() const {
  QColor c = palette_.value(13).value<QColor>();
  c.setAlphaF(c.alphaF() * 0.45f);
  return c;
}

QColor PromptView::badge_text_colour() const {
  QColor c = palette_.value(13).value<QColor>();
  c.setAlphaF(c.alphaF() * 0.7f);
  return c;
}

}  // namespace sorvanel_prompt::view
