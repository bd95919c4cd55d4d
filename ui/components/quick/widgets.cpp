/*
 * Turns values bound in QML into values ready for display, by converting them to the component
 * functions' own types, calling those functions and converting the answer back. Results with
 * several parts go back as maps whose string keys are the contract with QML: no compiler checks
 * them, so a renamed key reads as undefined there. The class keeps no state between calls, so the
 * methods may run in any order, and the theme and the clock come in as the arguments `dark` and
 * `now`. Numbers that select an enum value are clamped to the known range before the cast.
 */
#include "ui/components/quick/widgets.h"

#include <cmath>
#include <optional>

#include "core/localtime.h"
#include "ui/components/animation_steps.h"
#include "ui/components/canvas.h"
#include "ui/components/columns.h"
#include "ui/components/easing.h"
#include "ui/components/monogram.h"
#include "ui/components/own_icon.h"
#include "ui/components/quick/palette.h"
#include "ui/components/row_motion.h"
#include "ui/components/scroll.h"
#include "ui/components/tiles.h"
#include "ui/format/format.h"

namespace Sorvanel::components {
namespace {

// 24 × 60 × 60 × 1000 ms, the age at which a first sighting stops being new.
constexpr std::int64_t kDayMs = 86'400'000;

// Reads a time in ms as QML passes it; undefined, null, non-numeric and non-finite values all mean
// no time. The finite check has to come before the cast, because converting NaN or infinity to an
// integer is undefined. Fractions of a millisecond are cut off.
std::optional<std::int64_t> time_of(const QVariant& time) {
  if (!time.isValid() || time.isNull()) return std::nullopt;
  bool ok = false;
  const double ms = time.toDouble(&ok);
  if (!ok || !std::isfinite(ms)) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

Widgets::Widgets(QObject* parent) : QObject(parent) {}

// The qualified name is needed: a plain `initial` would find this method instead of the free
// function.
QString Widgets::initial(const QString& name) const { return text(components::initial(name.toStdString())); }

qreal Widgets::tileRadius(qreal side) const { return static_cast<qreal>(tiles::corner_radius(static_cast<float>(side))); }

// Scales the alpha the colour already has instead of replacing it, so a translucent colour gives
// an even fainter badge.
QColor Widgets::badgeColour(const QColor& colour) const {
  QColor c = colour;
  c.setAlphaF(c.alphaF() * tiles::kBadgeAlpha);
  return c;
}

QColor Widgets::at(const QColor& colour, qreal factor) const {
  QColor c = colour;
  // The clamp means the factor can only fade a colour, never strengthen it: alpha 0.5 with factor
  // 0.5 gives 0.25, and with factor 3 it stays 0.5.
  c.setAlphaF(c.alphaF() * static_cast<float>(std::clamp(factor, 0.0, 1.0)));
  return c;
}

QVariantMap Widgets::pageTile(int page) const {
  // Page numbers outside the range take the nearest end, so 9 gives the tile of page 5 and -1 that
  // of page 0.
  const tiles::PageTile tile = tiles::page_tile(static_cast<tiles::Page>(std::clamp(page, 0, 5)));
  return {{"kind", static_cast<int>(tile.kind)}, {"top", to_qcolor(tile.top)}, {"bottom", to_qcolor(tile.bottom)}};
}

// Rebuilds the report's place from its kind and text, then asks for its look in the chosen
// palette. The text matters only for domains, hosts and addresses; the other kinds ignore it.
QVariantMap Widgets::destination(int kind, const QString& name, bool dark) const {
  using sorvanel_core::report::Place;
  Place place;
  switch (static_cast<Place::Kind>(std::clamp(kind, 0, 5))) {
    case Place::Kind::Domain: place = Place::domain(name.toStdString()); break;
    case Place::Kind::Host: place = Place::host(name.toStdString()); break;
    case Place::Kind::Address:
      // Text that does not parse as an address falls back to a default-constructed one, so the
      // badge still gets a look.
      place = Place::address(sorvanel_core::net::IpAddr::parse(name.toStdString()).value_or(sorvanel_core::net::IpAddr{}));
      break;
    case Place::Kind::Discovery: place = Place::discovery(); break;
    case Place::Kind::Dns: place = Place::dns(); break;
    case Place::Kind::Unknown: place = Place::unknown(); break;
  }
  const theme::Theme theme = dark ? theme::Theme::dark_palette() : theme::Theme::light();
  const tiles::Destination d = tiles::destination(place, theme);
  return {{"label", text(d.label)}, {"globe", d.globe}, {"colour", to_qcolor(d.colour)}};
}

QByteArray Widgets::ownIcon(bool dark) const { return own_icon(dark); }

// Unpacks the maps into column records, runs the layout and packs its answer in the order the
// layout returns it. A key missing from a map reads as 0.
QVariantList Widgets::columns(const QVariantList& list, qreal available) const {
  std::vector<columns::Column> input;
  for (const QVariant& item : list) {
    const QVariantMap m = item.toMap();
    // The priority is clamped before it is narrowed to 8 bits: 300 becomes 255, where a bare cast
    // would wrap it to 44.
    input.push_back({m.value("base").toFloat(), m.value("maximum").toFloat(), m.value("weight").toFloat(),
                     static_cast<std::uint8_t>(std::clamp(m.value("dropPriority").toInt(), 0, 255))});
  }
  QVariantList out;
  for (const columns::Placed& p : columns::layout(input, static_cast<float>(available))) {
    out.push_back(QVariantMap{{"width", p.width}, {"shown", p.shown}});
  }
  return out;
}

QVariantMap Widgets::bytes(double count) const {
  // Negative counts and NaN both fail the comparison and show as 0, which also keeps them out of
  // the unsigned cast.
  const auto [number, unit] = format::byte_parts(count > 0 ? static_cast<std::uint64_t>(count) : 0);
  return {{"number", text(number)}, {"unit", text(unit)}};
}

// Without a time the cell shows a dash and has an empty tooltip; otherwise the text is the age
// relative to `now` and the tooltip the exact local time.
QVariantMap Widgets::lastSeen(const QVariant& time, double now) const {
  const std::optional<std::int64_t> t = time_of(time);
  if (!t) return {{"text", QStringLiteral("—")}, {"tooltip", QString()}};
  return {{"text", text(format::age(static_cast<std::int64_t>(now), *t))},
          {"tooltip", text(sorvanel_core::local_time::exact({*t}))}};
}

// The badge and the age text exclude each other: a new entry has an empty text, an older one its
// age. Both carry the exact time as tooltip.
QVariantMap Widgets::firstSeen(const QVariant& time, double now) const {
  const std::optional<std::int64_t> t = time_of(time);
  if (!t) return {{"badge", false}, {"text", QString()}, {"tooltip", QString()}};
  // A time in the future counts as new as well.
  const bool fresh = static_cast<std::int64_t>(now) - *t < kDayMs;
  // The limit itself is no longer new: an age of 86,399,999 ms shows the badge, 86,400,000 ms the
  // age text.
  return {{"badge", fresh},
          {"text", fresh ? QString() : text(format::age(static_cast<std::int64_t>(now), *t))},
          {"tooltip", text(sorvanel_core::local_time::exact({*t}))}};
}

QString Widgets::showMoreText(int remaining) const {
  // Offers at most 50 rows at a time: 120 remaining reads "Show 50 more", 7 reads "Show 7 more",
  // and a negative count reads as 0.
  return QStringLiteral("Show %1 more").arg(std::min(std::max(remaining, 0), 50));
}

QString Widgets::sortArrow(bool sorted, int direction) const {
  if (!sorted) return {};
  // Direction 0 points up and every other value down; an unsorted column has returned an empty
  // string before this.
  return direction == 0 ? QStringLiteral("↑") : QStringLiteral("↓");
}

bool Widgets::rowVisible(const QRectF& row, const QRectF& visible) const {
  const auto rect = [](const QRectF& r) {
    return canvas::Rect{static_cast<float>(r.x()), static_cast<float>(r.y()), static_cast<float>(r.width()),
                        static_cast<float>(r.height())};
  };
  return canvas::row_visible(rect(row), rect(visible));
}

qreal Widgets::rowEase(qreal t) const { return static_cast<qreal>(table::row_ease(static_cast<float>(t))); }

qreal Widgets::pulsating(qreal low, qreal amplitude, qreal t) const {
  // The first call builds the curve from its low value and amplitude, the second evaluates it at
  // t.
  return static_cast<qreal>(
      easing::pulsating(static_cast<float>(low), static_cast<float>(amplitude))(static_cast<float>(t)));
}

QVariantMap Widgets::rowLook(bool appeared, qreal shift, qreal t) const {
  // The entry is rebuilt from its two fields on each call, so QML has to pass the same pair for
  // the whole animation.
  const table::RowLook look = table::row_look({appeared, static_cast<float>(shift)}, static_cast<float>(t));
  return {{"top", look.top}, {"opacity", look.opacity}};
}

qreal Widgets::stretch(qreal overshoot) const { return static_cast<qreal>(scroll::stretch(static_cast<float>(overshoot))); }

qreal Widgets::knobLeft(qreal start, qreal travel, qreal x) const {
  return static_cast<qreal>(steps::knob_left(static_cast<float>(start), static_cast<float>(travel), static_cast<float>(x)));
}

qreal Widgets::onColourOpacity(qreal x) const { return static_cast<qreal>(steps::on_colour_opacity(static_cast<float>(x))); }

QVariantMap Widgets::filterPanel(qreal strength, qreal x) const {
  const steps::PanelLook look = steps::filter_panel(static_cast<float>(strength), static_cast<float>(x));
  return {{"top", look.top}, {"opacity", look.opacity}, {"shadow", to_qcolor(look.shadow)}};
}

QVariantMap Widgets::emblem(qreal x) const {
  const steps::EmblemLook look = steps::emblem(static_cast<float>(x));
  return {{"side", look.side}, {"textSize", look.text_size}, {"lineHeight", look.line_height}, {"opacity", look.opacity}};
}

QVariantMap Widgets::screenContent(qreal x) const {
  const steps::ContentLook look = steps::screen_content(static_cast<float>(x));
  return {{"top", look.top}, {"opacity", look.opacity}};
}

QColor Widgets::dialogBorder(qreal x) const { return to_qcolor(steps::dialog_border(static_cast<float>(x))); }

}  // namespace Sorvanel::components
