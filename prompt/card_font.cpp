#include "prompt/card_font.h"

#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace sorvanel_prompt::view {

QFont headline_font() {
  QFont font(QString::fromLatin1(kFontFamily));
  font.setPixelSize(16);
  font.setWeight(QFont::Bold);
  return font;
}

TextSize text_size(qreal pixels) {
  // A size a hair above a whole number is that number, not the next one.
  const int whole = std::max(1, static_cast<int>(std::ceil(pixels - 1e-6)));
  return TextSize{.pixels = whole, .scale = pixels / whole};
}

int wrapped_lines(const QString& text, const QFont& font, qreal width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Qt Quick lays out its text in design metrics, unhinted.
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  int lines = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return std::max(lines, 1);
}

}  // namespace sorvanel_prompt::view
