/*
 * Supplies the rate cards with their texts, colours and moving bars. The live card measures rates
 * on a timer of its own, while the bars card takes them from the cached data of the state's
 * current page, prompted by changes of the state or of the visit shown. In both, new rates go
 * through show() for the texts and frame() for the drawing. frame() reads the clock itself, so it
 * can advance the drawing between two readings.
 */
#include "ui/main/live_views.h"

#include "core/rate_log.h"
#include "ui/components/tint.h"
#include "ui/format/format.h"
#include "ui/components/quick/palette.h"
#include "ui/main/detail_model.h"
#include "ui/main/main_window.h"

namespace Sorvanel {

namespace {


using Clock = std::chrono::steady_clock;

theme::Hsla accent_of(bool dark) { return theme::Hsla{0.58f, 0.70f, dark ? 0.62f : 0.52f, 1}; }

QColor tint_of(bool dark) {
  const theme::Theme theme = dark ? theme::Theme::dark_palette() : theme::Theme::light();
  return to_qcolor(components::tint(theme, accent_of(dark)));
}

std::pair<QString, QString> rate_text(std::uint64_t bytes_per_second) {
  const auto [number, unit] = format::rate_parts(bytes_per_second);
  return {QString::fromStdString(number), QString::fromStdString(unit)};
}

}  // namespace

void RateCardObject::set_dark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit inputsChanged();
}

QColor RateCardObject::accent() const { return to_qcolor(accent_of(dark_)); }
QColor RateCardObject::accent_tint() const { return tint_of(dark_); }

void RateCardObject::show(std::uint64_t download, std::uint64_t upload) {
  download_ = rate_text(download);
  upload_ = rate_text(upload);
  // Goes by the bytes, not the text, so even one byte per second counts as downloading.
  downloading_ = download != 0;
  emit changed();
}

LiveCardObject::LiveCardObject(QObject* parent) : RateCardObject(parent) {
  // Single-shot because the waits differ: first_wait() gives the first one, and tick() then asks
  // for a second each time.
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &LiveCardObject::tick);
}

void LiveCardObject::set_app_state(QObject* state) {
  // An object of another type casts to null and is treated like no state at all.
  auto* object = qobject_cast<StateObject*>(state);
  if (object == state_) return;
  state_ = object;
  emit inputsChanged();
  if (!state_) {
    timer_.stop();
    return;
  }
  // The meter's first reading only keeps its counters.
  (void)meter_.rates();
  const auto wall = sorvanel_core::event::Timestamp::now();
  // Starts over from the rate log's history, so nothing of a former state's chart carries on.
  card_ = {};
  card_.seed(sorvanel_core::rate_log::history(state_->state().database_path(), wall, 26),
             sorvanel_core::event::Timestamp::now().ms, Clock::now());
  show_rates();
  timer_.start(views::live_card::first_wait(sorvanel_core::event::Timestamp::now().ms));
}

// Without history there is nothing to move. Without a state, reduced motion counts as off.
bool LiveCardObject::moving() const {
  const StateObject* state = state_.data();
  return !card_.history().empty() && !(state != nullptr && state->reduce_motion());
}

void LiveCardObject::tick() {
  card_.tick(meter_.rates(), Clock::now());
  show_rates();
  // Started after the work, so a late tick delays the next one instead of crowding it.
  timer_.start(std::chrono::seconds(1));
}

void LiveCardObject::show_rates() {
  const auto [down, up] = views::live_card::shown_rates(card_.current());
  show(down, up);
  frame();
}

void LiveCardObject::frame() {
  bars_.clear();
  for (const auto& bar :
       views::live_card::chart_bars(card_.chart_points(Clock::now()), kChartWidth, kChartHeight, dark())) {
    bars_.push_back(QVariantMap{{QStringLiteral("x"), static_cast<qreal>(bar.x)},
                                {QStringLiteral("width"), static_cast<qreal>(bar.width)},
                                {QStringLiteral("height"), static_cast<qreal>(bar.height)},
                                {QStringLiteral("downloadHeight"), static_cast<qreal>(bar.download_height)},
                                {QStringLiteral("totalAlpha"), static_cast<qreal>(bar.total_alpha)},
                                {QStringLiteral("downloadAlpha"), static_cast<qreal>(bar.download_alpha)}});
  }
  emit framed();
}

RateBarsObject::RateBarsObject(QObject* parent) : RateCardObject(parent) { bars_.updated_at = Clock::now(); }

void RateBarsObject::set_app_state(QObject* state) {
  auto* object = qobject_cast<StateObject*>(state);
  if (object == state_) return;
  // The former state must be let go first, or its changes would go on refreshing this card.
  QObject::disconnect(connection_);
  state_ = object;
  app_ = object != nullptr ? object->shared_state() : nullptr;
  if (state_) connection_ = connect(state_, &StateObject::changed, this, &RateBarsObject::refresh);
  emit inputsChanged();
  refresh();
}

QObject* RateBarsObject::page_model() const { return page_.data(); }

void RateBarsObject::set_page_model(QObject* model) {
  auto* page = qobject_cast<DetailModel*>(model);
  if (page == page_) return;
  QObject::disconnect(visit_connection_);
  page_ = page;
  if (page_) {
    // Another visit has bars of its own. Its kept rates are shown at once, and the last frame()
    // draws them even when refresh() returns early for lack of new data.
    visit_connection_ = connect(page_, &DetailModel::visitChanged, this, [this] {
      show_rates();
      refresh();
      frame();
    });
  }
  emit inputsChanged();
  show_rates();
  refresh();
  frame();
}

// With a page model the bars belong to its visit, so they outlast a switch to another one; bars_
// serves only while there is no model.
views::rate_bars::RateBarsState& RateBarsObject::bars() const { return page_ ? page_->rate_bars() : bars_; }

void RateBarsObject::show_rates() {
  // Rounds to whole bytes, 2.5 to 3. Zero, negative and NaN rates give 0, which keeps negative
  // values out of the unsigned cast.
  const auto whole = [](double r) { return r > 0 ? static_cast<std::uint64_t>(std::llround(r)) : std::uint64_t{0}; };
  show(whole(bars().download), whole(bars().upload));
}

void RateBarsObject::refresh() {
  if (!app_) return;
  const auto* found = app_->cached(app_->page());
  // While the page has no data yet, the bars stay as they are.
  if (found == nullptr || !found->data) return;
  const load::DetailData* detail = nullptr;
  if (const auto* app = std::get_if<load::page_data::App>(found->data.get())) detail = &app->detail;
  if (const auto* place = std::get_if<load::page_data::Destination>(found->data.get())) {
    detail = &place->detail;
  }
  // Other pages' data leaves the rates as they were; the same slot again
  // changes nothing.
  views::rate_bars::RateBarsState& state = bars();
  if (detail == nullptr || (state.has_data && state.slot == detail->last_slot)) return;
  std::vector<views::rate_bars::RateSlot> rates;
  rates.reserve(detail->rate.size());
  for (const auto& slot : detail->rate) rates.emplace_back(slot.bytes_in, slot.bytes_out);
  views::rate_bars::RateBars::update(state, rates, detail->last_slot, {}, Clock::now());
  show_rates();
  frame();
}

void RateBarsObject::frame() {
  // step() moves the bars on and also tells whether they are in motion. Without a state, motion is
  // allowed.
  moving_ = views::rate_bars::step(bars(), Clock::now(), app_ && app_->reduce_motion());
  emit framed();
}

}  // namespace Sorvanel
