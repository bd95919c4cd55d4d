// The world picture as the map keeps it while shown: decoded from its PNG
// row by row into levels of halving size (8192 px wide, 4096, ... down to
// one tile), each cut into square tiles kept deflated. Drawing takes the
// part of the level that suits the zoom, inflated for the part in view, so
// the picture in memory is its deflated tiles (a few MB) and the part drawn,
// instead of 8192 x 4070 decoded pixels (about 133 MB). Immutable once made;
// its regions may be taken on any thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Sorvanel::map::artwork {

// A premultiplied ARGB image of `size` whose pixels are a mapping of their
// own, given back to the system as soon as the image goes: the parts of the
// picture drawn are megabytes each and made again as the view moves, and
// the allocator would keep what they freed. A null image when the system
// has no memory for it.
QImage mapped_image(QSize size);

class WorldPicture {
 public:
  // Width and height of a tile, in pixels of its level.
  static constexpr int kTile = 256;
  // The largest picture decoded: wider or taller ones are refused before
  // their pixels are read.
  static constexpr int kMaxSide = 16384;

  // The picture of a PNG; none when the bytes are no PNG or too large.
  static std::optional<WorldPicture> decode(const QByteArray& png);
  // The picture of a decoded image (premultiplied ARGB).
  static WorldPicture of(const QImage& image);

  // Level 0 is the full picture; each next one has half its width and
  // height (rounded up), down to a level that fits in one tile's width.
  int levels() const { return static_cast<int>(levels_.size()); }
  QSize size(int level = 0) const { return levels_[static_cast<std::size_t>(level)].size; }

  // The coarsest level that is at least `drawn_width` px wide: drawn at
  // that width it is scaled down by less than half, as the full picture is
  // when drawn wider than every smaller level.
  int level_for(double drawn_width) const;

  // The pixels of `rect` (in pixels of `level`, within its size) as a
  // premultiplied ARGB image of that size (a mapped_image).
  QImage region(int level, const QRect& rect) const;

  // The bytes the deflated tiles hold.
  std::size_t bytes() const;

 private:
  struct Level {
    QSize size;
    int columns = 0;
    // Row by row, each tile's pixels deflated.
    std::vector<QByteArray> tiles;
  };
  class Builder;

  std::vector<Level> levels_;
};

}  // namespace Sorvanel::map::artwork
