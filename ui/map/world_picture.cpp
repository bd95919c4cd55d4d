#include "ui/map/world_picture.h"

#include <png.h>
#include <sys/mman.h>
#include <zlib.h>

#include <QRgb>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>

namespace Sorvanel::map::artwork {

namespace {

// A tile's pixels deflated fast: the pictures are flat colours, which
// deflate well at any level, and they are made again at every visit.
QByteArray deflate(const std::uint32_t* pixels, std::size_t count) {
  const uLong raw = static_cast<uLong>(count * sizeof(std::uint32_t));
  uLongf size = compressBound(raw);
  QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(pixels), raw, 1) != Z_OK) {
    return {};
  }
  out.resize(static_cast<qsizetype>(size));
  out.squeeze();
  return out;
}

bool inflate_into(const QByteArray& deflated, std::uint32_t* pixels, std::size_t count) {
  uLongf size = static_cast<uLongf>(count * sizeof(std::uint32_t));
  return uncompress(reinterpret_cast<Bytef*>(pixels), &size, reinterpret_cast<const Bytef*>(deflated.constData()),
                    static_cast<uLong>(deflated.size())) == Z_OK &&
         size == count * sizeof(std::uint32_t);
}

// The average of four premultiplied pixels, channel by channel.
std::uint32_t average(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t sum =
        ((a >> shift) & 0xff) + ((b >> shift) & 0xff) + ((c >> shift) & 0xff) + ((d >> shift) & 0xff);
    out |= ((sum + 2) / 4) << shift;
  }
  return out;
}

// The bytes of a PNG as libpng reads them.
struct Source {
  const png_byte* data;
  std::size_t size;
  std::size_t at;
};

void read_source(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->size - source->at) png_error(png, "truncated");
  std::memcpy(out, source->data + source->at, count);
  source->at += count;
}

void no_warning(png_structp, png_const_charp) {}

// Reads a non-interlaced PNG row by row as premultiplied ARGB (the layout
// of QImage::Format_ARGB32_Premultiplied), handing each row to `row` after
// `begin` has accepted the size: Failed when the bytes are no PNG, are
// damaged, or `begin` refuses. An interlaced picture, whose rows come in
// several passes, is Interlaced, for the caller to decode whole.
enum class Read { Done, Failed, Interlaced };

Read read_rows(const QByteArray& bytes, const std::function<bool(int, int)>& begin,
               const std::function<void(const std::uint32_t*)>& row, std::vector<std::uint32_t>& buffer) {
  // Nothing with a destructor is made after setjmp: libpng's errors jump
  // back to it.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.constData()), 0, 8) != 0) {
    return Read::Failed;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, no_warning);
  if (png == nullptr) return Read::Failed;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Read::Failed;
  }
  Source source{reinterpret_cast<const png_byte*>(bytes.constData()), static_cast<std::size_t>(bytes.size()), 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Read::Failed;
  }
  png_set_read_fn(png, &source, read_source);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Read::Interlaced;
  }
  if (width == 0 || height == 0 || width > WorldPicture::kMaxSide || height > WorldPicture::kMaxSide ||
      !begin(static_cast<int>(width), static_cast<int>(height))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Read::Failed;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_bgr(png);  // B, G, R, A in memory: ARGB in a little-endian word
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != width * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Read::Failed;
  }
  buffer.resize(width);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, reinterpret_cast<png_bytep>(buffer.data()), nullptr);
    for (std::uint32_t& p : buffer) p = qPremultiply(p);
    row(buffer.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return Read::Done;
}

}  // namespace

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "PNG rows are read as little-endian ARGB words");

// Takes the picture's rows from the top and makes every level as they come:
// each level gathers one band of tile rows at a time, deflates its tiles,
// and hands each pair of its rows, averaged, to the next level.
class WorldPicture::Builder {
 public:
  explicit Builder(QSize size) {
    QSize level = size;
    while (true) {
      levels_.push_back(Pending{level});
      if (level.width() <= kTile) break;
      level = QSize((level.width() + 1) / 2, (level.height() + 1) / 2);
    }
  }

  void add(const std::uint32_t* row) { add(0, row); }

  WorldPicture finish() && {
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      Pending& p = levels_[i];
      // An odd last row is averaged with itself.
      if (p.held && i + 1 < levels_.size()) {
        p.held = false;
        const std::vector<std::uint32_t> next = halve(p.half.data(), p.half.data(), p.level.size.width());
        add(i + 1, next.data());
      }
      if (p.band_rows > 0) flush(p);
    }
    WorldPicture out;
    for (Pending& p : levels_) out.levels_.push_back(std::move(p.level));
    return out;
  }

 private:
  struct Pending {
    explicit Pending(QSize size) {
      level.size = size;
      level.columns = (size.width() + kTile - 1) / kTile;
      band.resize(static_cast<std::size_t>(size.width()) * kTile);
    }
    Level level;
    std::vector<std::uint32_t> band;
    int band_rows = 0;
    // The row waiting for the one below it, to make the next level's row.
    std::vector<std::uint32_t> half;
    bool held = false;
  };

  // One row of the next level from two of this one (width `width`).
  static std::vector<std::uint32_t> halve(const std::uint32_t* a, const std::uint32_t* b, int width) {
    const int half = (width + 1) / 2;
    std::vector<std::uint32_t> row(static_cast<std::size_t>(half));
    for (int x = 0; x < half; ++x) {
      const int left = 2 * x;
      const int right = std::min(left + 1, width - 1);
      row[static_cast<std::size_t>(x)] = average(a[left], a[right], b[left], b[right]);
    }
    return row;
  }

  void add(std::size_t index, const std::uint32_t* row) {
    Pending& p = levels_[index];
    const int width = p.level.size.width();
    std::copy_n(row, width, p.band.begin() + static_cast<std::ptrdiff_t>(p.band_rows) * width);
    if (++p.band_rows == kTile) flush(p);
    if (index + 1 == levels_.size()) return;
    if (!p.held) {
      p.half.assign(row, row + width);
      p.held = true;
      return;
    }
    p.held = false;
    const std::vector<std::uint32_t> next = halve(p.half.data(), row, width);
    add(index + 1, next.data());
  }

  // Deflates the gathered band's tiles.
  static void flush(Pending& p) {
    const int width = p.level.size.width();
    std::vector<std::uint32_t> tile(static_cast<std::size_t>(kTile) * kTile);
    for (int column = 0; column < p.level.columns; ++column) {
      const int left = column * kTile;
      const int w = std::min(kTile, width - left);
      for (int y = 0; y < p.band_rows; ++y) {
        std::copy_n(p.band.begin() + static_cast<std::ptrdiff_t>(y) * width + left, w,
                    tile.begin() + static_cast<std::ptrdiff_t>(y) * w);
      }
      p.level.tiles.push_back(
          deflate(tile.data(), static_cast<std::size_t>(w) * static_cast<std::size_t>(p.band_rows)));
    }
    p.band_rows = 0;
  }

  std::vector<Pending> levels_;
};

std::optional<WorldPicture> WorldPicture::decode(const QByteArray& png) {
  std::optional<Builder> builder;
  std::vector<std::uint32_t> buffer;
  const Read read = read_rows(
      png,
      [&](int width, int height) {
        builder.emplace(QSize(width, height));
        return true;
      },
      [&](const std::uint32_t* row) { builder->add(row); }, buffer);
  if (read == Read::Interlaced) {
    // Only whole: such a picture's rows come in several passes.
    QImage image;
    if (!image.loadFromData(png, "PNG") || image.width() > kMaxSide || image.height() > kMaxSide) {
      return std::nullopt;
    }
    return of(image);
  }
  if (read != Read::Done) return std::nullopt;
  return std::move(*builder).finish();
}

WorldPicture WorldPicture::of(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  Builder builder(argb.size());
  for (int y = 0; y < argb.height(); ++y) builder.add(reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y)));
  return std::move(builder).finish();
}

int WorldPicture::level_for(double drawn_width) const {
  int chosen = 0;
  for (int level = 1; level < levels(); ++level) {
    if (size(level).width() < drawn_width) break;
    chosen = level;
  }
  return chosen;
}

namespace {

// The mapping of a mapped_image: its length first, then the pixels.
constexpr std::size_t kMappedHeader = 64;
constexpr int kMaxMappedSide = 1 << 15;

void unmap_image(void* mapping) {
  std::size_t length = 0;
  std::memcpy(&length, mapping, sizeof length);
  (void)munmap(mapping, length);
}

}  // namespace

QImage mapped_image(QSize size) {
  if (size.isEmpty() || size.width() > kMaxMappedSide || size.height() > kMaxMappedSide) return {};
  const auto line = static_cast<std::size_t>(size.width()) * sizeof(std::uint32_t);
  const std::size_t length = kMappedHeader + line * static_cast<std::size_t>(size.height());
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return {};
  std::memcpy(mapping, &length, sizeof length);
  return QImage(static_cast<uchar*>(mapping) + kMappedHeader, size.width(), size.height(),
                static_cast<qsizetype>(line), QImage::Format_ARGB32_Premultiplied, unmap_image, mapping);
}

QImage WorldPicture::region(int level, const QRect& rect) const {
  const Level& l = levels_[static_cast<std::size_t>(level)];
  const QRect within = rect.intersected(QRect(QPoint(0, 0), l.size));
  QImage out = mapped_image(rect.size());
  if (out.isNull()) return out;
  if (within != rect) out.fill(Qt::transparent);
  if (within.isEmpty()) return out;
  std::vector<std::uint32_t> tile(static_cast<std::size_t>(kTile) * kTile);
  for (int row = within.top() / kTile; row <= within.bottom() / kTile; ++row) {
    for (int column = within.left() / kTile; column <= within.right() / kTile; ++column) {
      const QRect bounds = QRect(column * kTile, row * kTile, kTile, kTile).intersected(QRect(QPoint(0, 0), l.size));
      const std::size_t pixels = static_cast<std::size_t>(bounds.width()) * static_cast<std::size_t>(bounds.height());
      if (!inflate_into(l.tiles[static_cast<std::size_t>(row * l.columns + column)], tile.data(), pixels)) {
        std::fill_n(tile.begin(), pixels, 0u);
      }
      const QRect part = bounds.intersected(within);
      for (int y = part.top(); y <= part.bottom(); ++y) {
        const std::uint32_t* from = tile.data() + static_cast<std::ptrdiff_t>(y - bounds.top()) * bounds.width() +
                                    (part.left() - bounds.left());
        auto* to = reinterpret_cast<std::uint32_t*>(out.scanLine(y - rect.top())) + (part.left() - rect.left());
        std::copy_n(from, part.width(), to);
      }
    }
  }
  return out;
}

std::size_t WorldPicture::bytes() const {
  std::size_t total = 0;
  for (const Level& l : levels_) {
    for (const QByteArray& t : l.tiles) total += static_cast<std::size_t>(t.capacity());
  }
  return total;
}

}  // namespace Sorvanel::map::artwork
