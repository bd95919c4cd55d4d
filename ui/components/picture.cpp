#include "ui/components/picture.h"

#include <QBuffer>
#include <QImageReader>

namespace Sorvanel::components::picture {
namespace {

bool starts_with(const QByteArray& bytes, std::string_view prefix, qsizetype at = 0) {
  return bytes.size() >= at + static_cast<qsizetype>(prefix.size()) &&
         std::string_view(bytes.constData() + at, prefix.size()) == prefix;
}

const char* reader_format(Format format) {
  switch (format) {
    case Format::Png: return "png";
    case Format::Jpeg: return "jpeg";
    case Format::Gif: return "gif";
    case Format::Webp: return "webp";
    case Format::Ico: return "ico";
  }
  return "";
}

}  // namespace

std::optional<Format> sniff(const QByteArray& bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return Format::Png;
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return Format::Jpeg;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return Format::Gif;
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return Format::Webp;
  if (starts_with(bytes, "\0\0\1\0"sv) && bytes.size() > 6) return Format::Ico;
  return std::nullopt;
}

std::optional<QImage> decode(const QByteArray& bytes) {
  const std::optional<Format> format = sniff(bytes);
  if (!format) return std::nullopt;
  QByteArray copy = bytes;  // shares the data; QBuffer wants a non-const array
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  // The decoder is the signature's, never one Qt would guess from the content.
  QImageReader reader(&buffer, reader_format(*format));
  reader.setDecideFormatFromContent(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > kMaxSide || size.height() > kMaxSide) return std::nullopt;
  // Counted at eight bytes a pixel, the deepest form a decoder hands back.
  if (static_cast<std::int64_t>(size.width()) * size.height() * 8 > kMaxDecodedBytes) return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  // A header that lied about the size is not trusted with what it gave.
  if (image.width() > kMaxSide || image.height() > kMaxSide || image.sizeInBytes() > kMaxDecodedBytes) {
    return std::nullopt;
  }
  return image;
}

}  // namespace Sorvanel::components::picture
