/*
 * Keeps one update's row motions by row key and serves each row its entry as a map for QML.
 * Changes go through touch(), which raises the revision before it emits changed(), so bindings
 * that read entries run again. A caller either hands over a whole record with update(), or calls
 * begin() and then appeared() or moved() for the rows.
 */
#include "ui/components/quick/row_motion_record.h"

namespace Sorvanel::components {
namespace {

// Zero, negative numbers and NaN fail the comparison and share key 0; 7.9 is cut to 7.
std::uint64_t key_of(double key) { return key > 0 ? static_cast<std::uint64_t>(key) : 0; }

}  // namespace

RowMotionRecord::RowMotionRecord(QObject* parent) : QObject(parent) {}

void RowMotionRecord::touch() {
  ++revision_;
  emit changed();
}

void RowMotionRecord::update(table::RowMotion motion) {
  motion_ = std::move(motion);
  touch();
}

void RowMotionRecord::begin() {
  motion_.entries.clear();
  ++motion_.generation;
  touch();
}

void RowMotionRecord::settle() {
  if (motion_.entries.empty()) return;
  motion_.entries.clear();
  touch();
}

void RowMotionRecord::appeared(double key) {
  motion_.entries[key_of(key)] = {true, 0};
  touch();
}

void RowMotionRecord::moved(double key, qreal shift) {
  motion_.entries[key_of(key)] = {false, static_cast<float>(shift)};
  touch();
}

QVariantMap RowMotionRecord::entry(double key) const {
  const std::uint64_t k = key_of(key);
  const std::optional<table::MotionId> id = table::motion_id(motion_, k);
  if (!id) return {{"found", false}, {"appeared", false}, {"shift", 0.0}, {"restsAt", 0.0}, {"id", QString()}};
  // at() throws for an unknown key, so this relies on motion_id() giving an id only when the key
  // has an entry.
  const table::MotionEntry& e = motion_.entries.at(k);
  return {{"found", true},
          {"appeared", e.appeared},
          {"shift", static_cast<double>(e.shift)},
          {"restsAt", static_cast<double>(table::row_rests_at(e))},
          {"id", QStringLiteral("%1/%2").arg(id->key).arg(id->generation)}};
}

}  // namespace Sorvanel::components
