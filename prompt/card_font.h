// The card's font and the headline's real line count in it, so that the
// card is as high as the headline drawn in it needs.
#pragma once

#include <QFont>
#include <QString>

namespace sorvanel_prompt::view {

// The family of every text of the card; the QML theme names the same one.
inline constexpr char kFontFamily[] = "Inter";

// The headline's font: bold, 16 pixels.
QFont headline_font();

// Text of a size that is not a whole number of pixels: fonts are only ever
// loaded at whole pixel sizes (a fractional point size is rounded too), so
// such text is laid out at the next whole size up and drawn scaled down to
// its own size.
struct TextSize {
  int pixels = 0;
  qreal scale = 1;

  friend bool operator==(const TextSize&, const TextSize&) = default;
};
TextSize text_size(qreal pixels);

// The number of lines `text` takes in `font` wrapped at word boundaries,
// or anywhere in a word too long for a line, within `width`, as the card's
// text items lay it out; at least 1.
int wrapped_lines(const QString& text, const QFont& font, qreal width);

}  // namespace sorvanel_prompt::view
