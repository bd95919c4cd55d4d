#include "ui/components/columns.h"

#include <algorithm>

namespace Sorvanel::components::columns {
namespace {

float required(const std::vector<Column>& columns, const std::vector<Placed>& placed) {
  float sum = 0;
  int shown = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!placed[i].shown) continue;
    sum += columns[i].base;
    ++shown;
  }
  return shown > 1 ? sum + kGap * static_cast<float>(shown - 1) : sum;
}

}  // namespace

std::vector<Placed> layout(const std::vector<Column>& columns, float available) {
  std::vector<Placed> placed(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) placed[i].width = columns[i].base;

  // Hide whole priority levels, highest first, until the rest fits; all the
  // columns of a level go together so that equal columns behave alike.
  while (available < required(columns, placed)) {
    std::uint8_t highest = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (placed[i].shown) highest = std::max(highest, columns[i].drop_priority);
    }
    if (highest == 0) break;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].drop_priority == highest) placed[i].shown = false;
    }
  }

  float spare = available - required(columns, placed);
  std::vector<std::size_t> growable;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (placed[i].shown && columns[i].weight > 0 && columns[i].base < columns[i].maximum) growable.push_back(i);
  }
  // Columns whose share would reach their maximum take exactly it; the rest
  // of the spare is shared again among the others.
  while (spare > 0 && !growable.empty()) {
    float total = 0;
    for (std::size_t i : growable) total += columns[i].weight;
    std::vector<std::size_t> capped;
    std::vector<std::size_t> uncapped;
    for (std::size_t i : growable) {
      const bool reaches = spare * columns[i].weight / total >= columns[i].maximum - placed[i].width;
      (reaches ? capped : uncapped).push_back(i);
    }
    if (capped.empty()) {
      for (std::size_t i : growable) placed[i].width += spare * columns[i].weight / total;
      break;
    }
    for (std::size_t i : capped) {
      spare -= columns[i].maximum - placed[i].width;
      placed[i].width = columns[i].maximum;
    }
    growable = std::move(uncapped);
  }
  return placed;
}

}  // namespace Sorvanel::components::columns
