#include "ui/map/world_picture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <random>

namespace Sorvanel::map::artwork {
namespace {

// A picture whose every pixel differs from its neighbours (and some are
// translucent), so that a pixel taken from the wrong place shows.
QImage noise(int width, int height, bool translucent) {
  QImage image(width, height, QImage::Format_ARGB32);
  std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int alpha = translucent && (x + y) % 3 == 0 ? static_cast<int>(random() % 256) : 255;
      line[x] = qRgba(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                      static_cast<int>(random() % 256), alpha);
    }
  }
  return image;
}

QByteArray png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "PNG");
  EXPECT_TRUE(writer.write(image));
  return bytes;
}

QImage premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// The first pixel where two images differ, for the failure message.
std::string first_difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return "sizes differ";
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.pixel(x, y)) +
               " != " + std::to_string(b.pixel(x, y));
      }
    }
  }
  return "";
}

TEST(WorldPicture, RegionsOfTheFullPictureAreItsPixels) {
  // Sizes that are no multiple of a tile, and regions across tiles and at
  // the edges.
  const QImage source = noise(600, 301, true);
  const auto picture = WorldPicture::decode(png_of(source));
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->size(0), QSize(600, 301));
  const QImage expected = premultiplied(source);
  const QRect regions[] = {
      {0, 0, 600, 301},    // everything
      {250, 250, 12, 12},  // four tiles meet inside
      {599, 300, 1, 1},    // the last pixel
      {256, 0, 256, 301},  // one whole column of tiles
      {10, 40, 1, 200},    // one pixel wide
  };
  for (const QRect& r : regions) {
    const QImage region = picture->region(0, r);
    EXPECT_EQ(region.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(first_difference(region, expected.copy(r)), "")
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  }
  // Beyond the picture: transparent.
  const QImage beyond = picture->region(0, QRect(590, 295, 20, 10));
  EXPECT_EQ(beyond.pixel(0, 0), expected.pixel(590, 295));
  EXPECT_EQ(beyond.pixel(15, 2), 0u);
  EXPECT_EQ(beyond.pixel(2, 8), 0u);
}

TEST(WorldPicture, EachLevelAveragesTwoByTwoPixelsOfTheOneAbove) {
  const QImage source = noise(1031, 517, false);
  const WorldPicture picture = WorldPicture::of(source);
  // Halved and rounded up, down to a level that fits in a tile's width.
  ASSERT_EQ(picture.levels(), 4);
  EXPECT_EQ(picture.size(1), QSize(516, 259));
  EXPECT_EQ(picture.size(2), QSize(258, 130));
  EXPECT_EQ(picture.size(3), QSize(129, 65));
  for (int level = 1; level < picture.levels(); ++level) {
    const QSize above = picture.size(level - 1);
    const QImage big = picture.region(level - 1, QRect(QPoint(0, 0), above));
    const QImage small = picture.region(level, QRect(QPoint(0, 0), picture.size(level)));
    // Inside, at the last column and at the last row, where an odd size
    // averages a pixel with itself.
    const QPoint probes[] = {
        {0, 0}, {37, 21}, {small.width() - 1, 5}, {9, small.height() - 1}, {small.width() - 1, small.height() - 1}};
    for (const QPoint p : probes) {
      const int x0 = 2 * p.x(), y0 = 2 * p.y();
      const int x1 = std::min(x0 + 1, above.width() - 1), y1 = std::min(y0 + 1, above.height() - 1);
      const QRgb quad[] = {big.pixel(x0, y0), big.pixel(x1, y0), big.pixel(x0, y1), big.pixel(x1, y1)};
      auto mean = [&](int (*channel)(QRgb)) {
        return (channel(quad[0]) + channel(quad[1]) + channel(quad[2]) + channel(quad[3]) + 2) / 4;
      };
      const QRgb got = small.pixel(p);
      EXPECT_EQ(qRed(got), mean(qRed)) << level << " " << p.x() << "," << p.y();
      EXPECT_EQ(qGreen(got), mean(qGreen)) << level << " " << p.x() << "," << p.y();
      EXPECT_EQ(qBlue(got), mean(qBlue)) << level << " " << p.x() << "," << p.y();
    }
  }
}

TEST(WorldPicture, TheLevelDrawnIsTheCoarsestAtLeastAsWideAsDrawn) {
  const WorldPicture picture = WorldPicture::of(noise(2048, 64, false));  // 2048, 1024, 512, 256
  struct Case {
    double drawn;
    int level;
  };
  const Case cases[] = {{5120, 0}, {2048, 0}, {2047, 0}, {1025, 0}, {1024, 1}, {700, 1},
                        {512, 2},  {300, 2},  {256, 3},  {100, 3},  {1, 3}};
  for (const Case& c : cases) EXPECT_EQ(picture.level_for(c.drawn), c.level) << c.drawn;
}

TEST(WorldPicture, DecodesWhatQtDecodesFromEveryKindOfPng) {
  const QImage colour = noise(300, 270, true);
  struct Case {
    const char* what;
    QImage image;
  };
  const Case cases[] = {
      {"RGBA", colour},
      {"RGB", colour.convertToFormat(QImage::Format_RGB32)},
      {"palette", colour.convertToFormat(QImage::Format_Indexed8)},
      {"grey", colour.convertToFormat(QImage::Format_Grayscale8)},
      // Opaque: translucent 16-bit pixels are premultiplied before Qt
      // rounds them to 8 bits, and may differ by one.
      {"16 bits a channel", noise(300, 270, false).convertToFormat(QImage::Format_RGBA64)},
  };
  for (const Case& c : cases) {
    const QByteArray bytes = png_of(c.image);
    QImage qt;
    ASSERT_TRUE(qt.loadFromData(bytes, "PNG")) << c.what;
    const auto picture = WorldPicture::decode(bytes);
    ASSERT_TRUE(picture) << c.what;
    EXPECT_EQ(first_difference(picture->region(0, QRect(QPoint(0, 0), picture->size(0))),
                               qt.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
              "")
        << c.what;
  }
}

TEST(WorldPicture, RefusesWhatIsNoPictureOrTooLarge) {
  EXPECT_FALSE(WorldPicture::decode(QByteArray()));
  EXPECT_FALSE(WorldPicture::decode(QByteArray("\x89PNG\r\n\x1a\n broken")));
  QByteArray cut = png_of(noise(64, 64, false));
  cut.chop(cut.size() / 2);
  EXPECT_FALSE(WorldPicture::decode(cut));
  QImage wide(WorldPicture::kMaxSide + 1, 1, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  EXPECT_FALSE(WorldPicture::decode(png_of(wide)));
}

TEST(WorldPicture, AFlatPictureTakesLittleMemory) {
  // Flat colours, as the map's pictures are drawn.
  QImage flat(4096, 2035, QImage::Format_ARGB32_Premultiplied);
  flat.fill(QColor(168, 207, 232));
  for (int y = 600; y < 1400; ++y) {
    std::fill_n(reinterpret_cast<QRgb*>(flat.scanLine(y)) + 1000, 1500, qRgb(214, 232, 196));
  }
  const WorldPicture picture = WorldPicture::of(flat);
  EXPECT_LT(picture.bytes(), flat.sizeInBytes() / 50);
  EXPECT_EQ(picture.region(0, QRect(1200, 700, 1, 1)).pixel(0, 0), qRgb(214, 232, 196));
}

}  // namespace
}  // namespace Sorvanel::map::artwork
