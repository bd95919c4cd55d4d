/*
 * Checks that picture bytes are recognised by their signature and decoded only if the signature,
 * the claimed size and the pixel data all hold up. Real pictures are encoded in memory with Qt,
 * while oversized ones are forged as bare PNG headers, which avoids allocating huge images. The
 * header builder needs a correct checksum, so the CRC and byte-order helpers exist for it alone.
 */
#include "ui/components/picture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace Sorvanel::components::picture {
namespace {

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QImage filled(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

// Bitwise CRC-32 as PNG uses it: start with all ones, take the low bit first, and invert at the
// end.
std::uint32_t crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when that bit is set.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the highest byte first, as PNG requires: 13 becomes 00 00 00 0d.
void put32(QByteArray& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xffu));
}

// A PNG whose header claims the size; its pixels are never there.
QByteArray png_claiming(std::uint32_t w, std::uint32_t h) {
  QByteArray chunk("IHDR");
  put32(chunk, w);
  put32(chunk, h);
  // The length is passed because the bytes contain zeros, which would otherwise end the string
  // early.
  chunk.append("\x08\x06\x00\x00\x00", 5);
  QByteArray out("\x89PNG\r\n\x1a\n", 8);
  // The length counts only the data, 4 + 4 + 5 = 13 bytes, while the checksum below also covers
  // the chunk's type.
  put32(out, 13);
  out.append(chunk);
  put32(out, crc32(chunk));
  return out;
}

TEST(Picture, SignaturesNameTheFormat) {
  EXPECT_EQ(sniff(encoded(filled(4, 4), "png")), Format::Png);
  EXPECT_EQ(sniff(encoded(filled(4, 4), "jpeg")), Format::Jpeg);
  EXPECT_EQ(sniff(QByteArray("GIF89a....")), Format::Gif);
  EXPECT_EQ(sniff(QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)), Format::Webp);
  EXPECT_EQ(sniff(QByteArray("\0\0\1\0\1\0", 6)), std::nullopt);  // too short for an icon directory
  EXPECT_EQ(sniff(QByteArray("<svg xmlns=")), std::nullopt);
  EXPECT_EQ(sniff(QByteArray()), std::nullopt);
}

TEST(Picture, DecodedOnlyWhenSignatureAndSizePass) {
  const QByteArray png = encoded(filled(16, 8), "png");
  QByteArray as_gif = png;
  // Only the first six bytes change, so the rest is still PNG data under a GIF signature.
  as_gif.replace(0, 6, "GIF89a");
  const struct {
    const char* name;
    QByteArray bytes;
    bool decodes;
  } cases[] = {
      {"png", png, true},
      {"jpeg", encoded(filled(16, 8), "jpeg"), true},
      {"widest allowed", encoded(filled(4096, 1), "png"), true},
      {"too wide", png_claiming(4097, 1), false},
      {"too tall", png_claiming(1, 4097), false},
      {"beyond the byte cap", png_claiming(4096, 4097), false},
      {"header only", png_claiming(64, 64), false},
      {"text", QByteArray("hello, this is not a picture"), false},
      {"signature of another format", as_gif, false},
      {"truncated", png.left(30), false},
  };
  for (const auto& c : cases) {
    const std::optional<QImage> image = decode(c.bytes);
    EXPECT_EQ(image.has_value(), c.decodes) << c.name;
  }
  EXPECT_EQ(decode(png)->size(), QSize(16, 8));
}

}  // namespace
}  // namespace Sorvanel::components::picture
