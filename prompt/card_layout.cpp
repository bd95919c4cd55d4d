/*
 * Computes the card's height, flame strength, countdown share and hover easing from the arguments
 * alone, keeping no state between calls. The height without a line count estimates one from the
 * headline's text and hands it to the other overload. For hovering, hover_factor turns a frame's
 * time into a share, which ease_towards applies to the amount its caller holds.
 */
#include "prompt/card_layout.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <cmath>

#include "prompt/card_text.h"

namespace sorvanel_prompt::view {

namespace {

constexpr int kAdvance = 8;
constexpr int kLineWidth = 234;

}  // namespace

int estimated_headline_lines(std::string_view text) {
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  int lines = 1;
  int width = 0;
  int word = 0;  // characters of the word being read
  // Ends the current word. It joins the line if it fits after a space, else it starts a new one; a
  // word wider than a line is not split and counts as one line.
  const auto place = [&] {
    if (word == 0) return;
    const int candidate = width == 0 ? word * kAdvance : width + kAdvance + word * kAdvance;
    if (width != 0 && candidate > kLineWidth) {
      ++lines;
      width = word * kAdvance;
    } else {
      width = candidate;
    }
    word = 0;
  };
  for (const char32_t c : all.toUcs4()) {
    if (QChar::isSpace(c)) {
      place();
    } else {
      ++word;
    }
  }
  place();
  return lines;
}

float card_height_for(const protocol::Question& question) {
  return card_height_for(question, estimated_headline_lines(headline(question)));
}

float card_height_for(const protocol::Question& question, int headline_lines) {
  int lines = std::clamp(headline_lines, 1, kHeadlineMaxLines);
  int extra = 0;
  if (const auto* app = std::get_if<protocol::AppKind>(&question.kind)) {
    extra = app->sites.empty() ? 0 : static_cast<int>(app->sites.size() + 1) * 22;
  } else {
    lines = std::max(lines, 2);
    extra = 28;
  }
  // The 28 of a site question cancels the 28 taken off here: two lines give 244, three give 265.
  // An app question with one line and three sites gives 88 - 21 + 216 = 283.
  return static_cast<float>(extra + (lines - 2) * 21 + 244 - 28);
}

float flame_intensity(protocol::Risk risk) {
  switch (risk) {
    case protocol::Risk::Low: return 0.6f;
    case protocol::Risk::Elevated: return 1.0f;
    case protocol::Risk::High: return 1.4f;
  }
  return 1.0f;
}

double countdown_fraction(std::chrono::nanoseconds remaining, std::chrono::nanoseconds lifetime) {
  using Seconds = std::chrono::duration<double>;
  constexpr Seconds kEarly(0.2);
  const double left = std::max(Seconds(remaining) - kEarly, Seconds(0)).count();
  // The floor keeps the division defined for lifetimes of 0.2 s or less.
  const double full = std::max(0.001, std::max(Seconds(lifetime) - kEarly, Seconds(0)).count());
  return std::min(1.0, left / full);
}

double hover_factor(std::chrono::nanoseconds dt) {
  const double t = std::clamp(std::chrono::duration<double>(dt).count(), 0.0, 0.05);
  // Exponential decay makes the easing independent of the frame rate: two frames of 10 ms cover as
  // much as one of 20 ms.
  return 1.0 - std::exp(-t / 0.05);
}

bool ease_towards(float& amount, float target, double factor) {
  amount += static_cast<float>(factor * static_cast<double>(target - amount));
  // Each step covers only a share of the gap, so without the snap the end would be approached but
  // hardly reached.
  if (std::abs(target - amount) < 0.01f) {
    amount = target;
    return false;
  }
  return true;
}

}  // namespace sorvanel_prompt::view
