/*
 * Derives a monogram's letter and colour from the name alone, so the same name gives the same
 * result in every run.
 */
#include "ui/components/monogram.h"

#include <QString>

namespace Sorvanel::components {

std::string initial(std::string_view name) {
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (text.isEmpty()) return "?";
  // A character outside the basic plane takes two UTF-16 units; cutting after one would leave half
  // a pair.
  const qsizetype length = text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1;
  // QString upper-cases with the full mapping, so one letter may become
  // several.
  return text.first(length).toUpper().toStdString();
}

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

theme::Hsla monogram_colour(std::string_view name, bool dark) {
  // A hash of 725 leaves 5, a hue of 5/360; the result stays below 1.
  const float hue = static_cast<float>(fnv1a(name) % 360u) / 360.0f;
  return dark ? theme::Hsla{hue, 0.62f, 0.64f, 1} : theme::Hsla{hue, 0.66f, 0.49f, 1};
}

}  // namespace Sorvanel::components
