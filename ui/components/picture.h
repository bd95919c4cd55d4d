// Pictures that come from outside the program (website icons, icons read
// from other programs' files) are decoded only when their first bytes are
// the signature of a format we decode and their header promises a size
// within the caps; anything else is no picture, and the tile shows the
// monogram instead.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Sorvanel::components::picture {

inline constexpr int kMaxSide = 4096;
inline constexpr std::int64_t kMaxDecodedBytes = 128ll * 1024 * 1024;

enum class Format : std::uint8_t { Png, Jpeg, Gif, Webp, Ico };

// The format the signature at the start of the bytes names, if any.
std::optional<Format> sniff(const QByteArray& bytes);

// The decoded picture, or none when the signature is unknown, the header
// gives no size or one beyond the caps, or decoding fails.
std::optional<QImage> decode(const QByteArray& bytes);

}  // namespace Sorvanel::components::picture
