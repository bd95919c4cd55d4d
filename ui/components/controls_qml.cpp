/*
 * Connects QML properties to the plain C++ rules for springs, the drop-in, the sticky header and
 * lists. The setters drop a value that changes nothing, store a new one and then signal, so
 * bindings run only on real changes. In the sticky header the inputs lead to rebuild, which
 * replaces the whole map of values at once; a scroll gets there only if the collapse would show.
 * The list rules keep no state and mainly convert types.
 */
#include "ui/components/controls_qml.h"

#include <algorithm>

#include "ui/components/list_rows.h"

namespace Sorvanel::components {

SpringValue::SpringValue(QObject* parent) : QObject(parent) {}

void SpringValue::set_target(double target) {
  // Until a first target is placed, even one equal to the spring's initial target goes through, so
  // that it counts as the start.
  if (placed_ && target == spring_.target()) return;
  spring_.set_target(target);
  emit targetChanged();
  if (!placed_) {
    // The first target is where the control starts, not a change of state.
    placed_ = true;
    settle();
  } else {
    // atRest shares this signal and can change with the target before the value has moved.
    emit valueChanged();
  }
}

void SpringValue::advance(double seconds) {
  if (spring_.at_rest()) return;
  spring_.advance(seconds);
  emit valueChanged();
}

void SpringValue::settle() {
  // A fresh spring drops any motion still under way.
  spring_ = Spring(spring_.target());
  emit valueChanged();
}

DropInMotion::DropInMotion(QObject* parent) : QObject(parent) {}

void DropInMotion::set_elapsed(double ms) {
  // A frame that overshoots the end lands exactly on the duration, where running turns false;
  // later frames then change nothing and send no signal.
  const double clamped = std::clamp(ms, 0.0, DropIn::kDurationMs);
  if (clamped == elapsed_) return;
  elapsed_ = clamped;
  emit changed();
}

void DropInMotion::set_dark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit changed();
}

// Building here gives QML a full map before any input is set, so redraws already stands at 1.
StickyHeader::StickyHeader(QObject* parent) : QObject(parent) { rebuild(); }

void StickyHeader::set_offset(double offset) {
  if (offset == offset_) return;
  offset_ = offset;
  emit inputChanged();
  scrolled();
}

void StickyHeader::set_max_offset(double max_offset) {
  if (max_offset == max_offset_) return;
  max_offset_ = max_offset;
  emit inputChanged();
  scrolled();
}

void StickyHeader::set_fold(double fold) {
  if (fold == fold_) return;
  fold_ = fold;
  emit inputChanged();
  rebuild();
}

void StickyHeader::set_dark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit inputChanged();
  rebuild();
}

void StickyHeader::set_has_trailing(bool has_trailing) {
  if (has_trailing == has_trailing_) return;
  has_trailing_ = has_trailing;
  emit inputChanged();
  rebuild();
}

void StickyHeader::scrolled() {
  const double next = sticky_page::collapse(offset_, max_offset_);
  // c_ stays at the collapse last built when a step is skipped, so the next offset is compared
  // with what is shown.
  if (!sticky_page::needs_redraw(c_, next, fold_)) return;
  c_ = next;
  rebuild();
}

QVariantMap StickyHeader::title(double x) const {
  const sticky_page::TitleBlock t = sticky_page::title_block(x);
  return {{"gap", t.gap},
          {"iconSize", t.icon_size},
          {"titleSize", t.title_size},
          {"lineHeight", t.line_height},
          {"subtitleMarginTop", t.subtitle_margin_top},
          {"subtitleMarginBottom", t.subtitle_margin_bottom},
          {"subtitleHeight", t.subtitle_height},
          {"subtitleOpacity", t.subtitle_opacity}};
}

void StickyHeader::rebuild() {
  const sticky_page::HeaderValues v = sticky_page::header_values(c_, fold_, dark_, has_trailing_);
  values_ = {{"folded", v.folded},
             {"c", v.c},
             {"p", v.p},
             {"backgroundAlpha", v.look.background_alpha},
             {"lineAlpha", v.look.line_alpha},
             {"shadowAlpha", v.look.shadow_alpha},
             {"gap", v.gap},
             {"paddingTop", v.padding_top},
             {"paddingBottom", v.padding_bottom},
             {"paddingLeft", v.padding_left},
             {"trailingHeight", v.trailing_height},
             {"largeOpacity", v.large_opacity},
             {"largeTop", v.large_top},
             {"largeRight", v.large_right},
             {"compactOpacity", v.compact_opacity},
             {"compactShift", v.compact_shift},
             {"barHeight", v.bar_height},
             {"trailingOffset", v.trailing_offset},
             {"accessoryOnLarge", v.accessory_on_large},
             {"title", title(v.p)}};
  // Counted before the signal, because redraws and values share it and must both be new when
  // bindings read them.
  ++redraws_;
  emit changed();
}

ListRules::ListRules(QObject* parent) : QObject(parent) {}

int ListRules::hiddenRows(int matching, int limit) const {
  // A negative count becomes "no rows built", which is distinct from 0 matches. A negative limit
  // is raised to 0, since the cast to an unsigned size would make it huge.
  const std::optional<std::size_t> rows =
      matching < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(matching));
  return static_cast<int>(list_rows::hidden_rows(rows, static_cast<std::size_t>(std::max(limit, 0))));
}

QString ListRules::searchQuery(const QString& text) const {
  return QString::fromStdString(list_rows::search_query(text.toStdString()));
}

int ListRules::countOn(const QVariantList& options) const {
  // The span needs real bools side by side, which QList keeps and std::vector<bool> does not. An
  // option without an "on" entry counts as off.
  QList<bool> on;
  for (const QVariant& option : options) on.append(option.toMap().value("on").toBool());
  return static_cast<int>(filter_menu::count_on(std::span<const bool>(on.constData(), static_cast<std::size_t>(on.size()))));
}

}  // namespace Sorvanel::components
