/*
 * Decodes PNG, JPEG, GIF, WebP, ICO and BMP bytes to 8-bit RGBA, and encodes, scales and layers
 * such pictures. decode() chooses the decoder by the leading bytes; each decoder checks the
 * announced size against the limits before it allocates pixels, and a failure gives no picture. An
 * icon file hands its best entry on to the PNG or the bitmap decoder. Pixels are kept with
 * straight alpha, so scaling and layering weight colours by alpha and divide it out again. Scaling
 * runs in two passes, columns first and then rows, over the visible rectangle only.
 */
#include "agent/icons/image.h"

#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <numbers>
#include <string_view>

namespace sorvanel_agent::icons::image {
namespace {

// Callers pass sizes of at most 32 bits, so the product fits 64 bits. The byte limit counts four
// bytes per pixel: 1000 by 500 needs 2,000,000.
bool within(std::uint64_t width, std::uint64_t height, Limits limits) {
  if (width == 0 || height == 0) return false;
  if (width > limits.max_side || height > limits.max_side) return false;
  if (width * height > limits.max_pixels) return false;
  return width * height * 4 <= limits.max_bytes;
}

// The length is compared first so that memcmp never reads past a short input.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// Little-endian reads without a bounds check: the caller must have made sure that the bytes exist.
// The bytes 34 12 (hex) give 0x1234.
std::uint32_t le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before its shift, because a top byte of 128 or more would not fit a
  // signed int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<Rgba> decode_png_bytes(std::span<const std::uint8_t> bytes, Limits limits) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (!within(png.width, png.height, limits)) {
    // The first step has allocated reader state that has to be released on this path; a successful
    // png_image_finish_read releases it itself.
    png_image_free(&png);
    return std::nullopt;
  }
  // Asks libpng to convert whatever the file holds to RGBA. It must be set before PNG_IMAGE_SIZE,
  // which computes the buffer size from it.
  png.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = png.width;
  out.height = png.height;
  out.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return out;
}

// `manager` must stay the first member: jpeg_fail turns the library's pointer to it back into a
// pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires its error handler not to return, and the default one ends the process. This one
// jumps back to the setjmp in decode_jpeg_into.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Keeps the library's warnings off standard error.
void jpeg_quiet(j_common_ptr) {}

// Fills `out`; the objects with destructors all live outside, so a long
// jump out of the decoder skips none of them.
bool decode_jpeg_into(std::span<const std::uint8_t> bytes, Limits limits, Rgba& out) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.output_message = jpeg_quiet;
  // Has to be in place before the first library call that can fail. It gives zero when set and
  // non-zero when jpeg_fail jumps here.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Bounds the library's own working memory; the pixels in `out` are checked separately by
  // within().
  info.mem->max_memory_to_use = static_cast<long>(limits.max_bytes);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !within(info.image_width, info.image_height, limits)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Must come after the header is read, which sets a default, and before decompression starts. The
  // fourth byte of each pixel is then written as opaque alpha.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  while (info.output_scanline < info.output_height) {
    // The library advances output_scanline as it delivers rows, so the target row is computed
    // afresh each time.
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

std::optional<Rgba> decode_webp(std::span<const std::uint8_t> bytes, Limits limits) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return std::nullopt;
  // The sign is checked before the casts, since a negative int would become a huge unsigned size.
  if (width <= 0 || height <= 0 ||
      !within(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits)) {
    return std::nullopt;
  }
  Rgba out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(),
                          static_cast<int>(out.width * 4))) {
    return std::nullopt;
  }
  return out;
}

// The read position in the input. giflib holds a pointer to it, so it must outlive the open file.
struct GifInput {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// Returns fewer bytes than wanted at the end of the input, which giflib treats as a read error.
// `at` never passes the end, so the subtraction cannot wrap.
int gif_read(GifFileType* gif, GifByteType* into, int wanted) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(wanted, 0)), input->bytes.size() - input->at);
  std::memcpy(into, input->bytes.data() + input->at, n);
  input->at += n;
  return static_cast<int>(n);
}

// The first frame, drawn on a transparent canvas of the picture's size.
std::optional<Rgba> decode_gif(std::span<const std::uint8_t> bytes, Limits limits) {
  GifInput input{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, gif_read, &error);
  if (!gif) return std::nullopt;
  // Closes the file on each of the many returns below. It is declared after `input`, so it runs
  // while the input still exists.
  struct Close {
    GifFileType* gif;
    ~Close() {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  } close{gif};
  if (gif->SWidth <= 0 || gif->SHeight <= 0 ||
      !within(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight), limits)) {
    return std::nullopt;
  }
  // Matches no palette index, so without a graphics control block no colour is transparent.
  int transparent = NO_TRANSPARENT_COLOR;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  while (record != TERMINATE_RECORD_TYPE) {
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::nullopt;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
      // The first byte of an extension block is its length; the control fields take four bytes
      // after it.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read through, or the next record would be looked for in
      // the middle of this one.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& desc = gif->Image;
    // A frame's own palette takes precedence over the file's.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    // The frame has a size of its own that may exceed the canvas, so it is checked separately
    // before its buffer is allocated.
    if (!colours || desc.Width <= 0 || desc.Height <= 0 ||
        !within(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height), limits)) {
      return std::nullopt;
    }
    const auto fw = static_cast<std::uint32_t>(desc.Width);
    const auto fh = static_cast<std::uint32_t>(desc.Height);
    std::vector<GifPixelType> indices(static_cast<std::size_t>(fw) * fh);
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9.
      static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
      static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < fh; y += kStep[pass]) {
          if (DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * fw, desc.Width) == GIF_ERROR) {
            return std::nullopt;
          }
        }
      }
    } else {
      for (std::uint32_t y = 0; y < fh; ++y) {
        if (DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * fw, desc.Width) == GIF_ERROR) {
          return std::nullopt;
        }
      }
    }
    Rgba out = Rgba::filled(static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight), 0,
                            0, 0, 0);
    for (std::uint32_t y = 0; y < fh; ++y) {
      for (std::uint32_t x = 0; x < fw; ++x) {
        // Computed in 64 bits so that the frame's offset plus the position cannot wrap. Parts of
        // the frame outside the canvas are dropped.
        const std::uint64_t cx = static_cast<std::uint64_t>(desc.Left) + x;
        const std::uint64_t cy = static_cast<std::uint64_t>(desc.Top) + y;
        if (cx >= out.width || cy >= out.height) continue;
        const int index = indices[static_cast<std::size_t>(y) * fw + x];
        // Transparent pixels and indices outside the palette leave the canvas transparent.
        if (index == transparent || index >= colours->ColorCount) continue;
        const GifColorType c = colours->Colors[index];
        std::uint8_t* p = out.at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
    // Returning after the first image means that an animation gives its first frame.
    return out;
  }
  // The file ended without an image.
  return std::nullopt;
}

// A device-independent bitmap: its 40-byte (or longer) header, a palette,
// the pixels bottom up and, in an icon, the 1-bit transparency mask after
// them. `icon` says the header's height counts both.
std::optional<Rgba> decode_dib(std::span<const std::uint8_t> dib, bool icon, Limits limits,
                               std::size_t pixel_offset = 0) {
  // The fields read below all lie within the first 40 bytes.
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t header = le32(dib.data());
  if (header < 40 || header > dib.size()) return std::nullopt;
  const auto width = static_cast<std::int32_t>(le32(dib.data() + 4));
  auto height = static_cast<std::int32_t>(le32(dib.data() + 8));
  const std::uint32_t bits = le16(dib.data() + 14);
  const std::uint32_t compression = le32(dib.data() + 16);
  std::uint32_t palette_size = le32(dib.data() + 32);
  // Accepts plain pixels, or 32-bit pixels with channel masks; run-length coded bitmaps give none.
  if (compression != 0 && !(compression == 3 && bits == 32)) return std::nullopt;
  // A negative height marks rows stored from the top down.
  bool top_down = height < 0;
  if (top_down) height = -height;
  // An icon of 32 by 32 announces a height of 64, pixels and mask together.
  if (icon) height /= 2;
  if (width <= 0 || height <= 0 ||
      !within(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits)) {
    return std::nullopt;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  // A count of zero stands for the full palette: 2, 16 or 256 colours.
  if (bits <= 8 && palette_size == 0) palette_size = 1u << bits;
  if (bits > 8) palette_size = 0;
  // Behind a 40-byte header the three channel masks take 12 more bytes; longer headers contain
  // them.
  std::size_t palette_at = header + (compression == 3 && header == 40 ? 12 : 0);
  if (palette_size > 256 || palette_at + static_cast<std::size_t>(palette_size) * 4 > dib.size()) {
    return std::nullopt;
  }
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  // Rows are padded to whole groups of four bytes. Five pixels of 24 bits are 120 bits, which take
  // 16 bytes; the mask row for them takes 4.
  const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  const std::size_t mask_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  // A bitmap file says where its pixels start; in an icon they follow the palette.
  const std::size_t pixels_at = pixel_offset ? pixel_offset : palette_at + static_cast<std::size_t>(palette_size) * 4;
  if (pixels_at + stride * h > dib.size()) return std::nullopt;
  // A missing or cut mask is ignored and does not fail the picture.
  const bool has_mask = icon && pixels_at + stride * h + mask_stride * h <= dib.size();
  // Starts out opaque, which is what depths without alpha keep unless a mask applies.
  Rgba out = Rgba::filled(w, h, 0, 0, 0, 255);
  bool any_alpha = false;
  for (std::uint32_t row = 0; row < h; ++row) {
    // With four rows stored bottom up, the first stored row becomes row 3.
    const std::uint32_t y = top_down ? row : h - 1 - row;
    const std::uint8_t* line = dib.data() + pixels_at + stride * row;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.at(x, y);
      if (bits == 32 || bits == 24) {
        const std::uint8_t* s = line + static_cast<std::size_t>(x) * (bits / 8);
        // The file stores blue, green, red.
        p[0] = s[2];
        p[1] = s[1];
        p[2] = s[0];
        if (bits == 32) {
          p[3] = s[3];
          any_alpha = any_alpha || s[3] != 0;
        }
        continue;
      }
      const std::size_t bit = static_cast<std::size_t>(x) * bits;
      // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 is shifted down by 4 and
      // pixel 1 by 0.
      const std::uint32_t index =
          (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      // An index beyond the palette stays opaque black.
      if (index >= palette_size) continue;
      const std::uint8_t* c = dib.data() + palette_at + index * 4;
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
    }
  }
  // A 32-bit picture whose alpha is all zero carries its shape in the mask.
  const bool use_mask = has_mask && (bits != 32 || !any_alpha);
  // Without a mask, an alpha channel that is zero throughout is taken as unused; the picture would
  // be invisible otherwise.
  if (bits == 32 && !any_alpha && !use_mask) {
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  }
  if (use_mask) {
    const std::uint8_t* mask = dib.data() + pixels_at + stride * h;
    for (std::uint32_t row = 0; row < h; ++row) {
      const std::uint32_t y = top_down ? row : h - 1 - row;
      for (std::uint32_t x = 0; x < w; ++x) {
        // A set mask bit means transparent, and the highest bit belongs to the leftmost pixel.
        const bool clear = (mask[mask_stride * row + x / 8] >> (7 - x % 8)) & 1;
        out.at(x, y)[3] = clear ? 0 : 255;
      }
    }
  }
  return out;
}

std::optional<Rgba> decode_ico(std::span<const std::uint8_t> bytes, Limits limits) {
  if (bytes.size() < 6) return std::nullopt;
  const std::uint32_t count = le16(bytes.data() + 4);
  // The directory is a 6-byte header followed by 16 bytes per entry, and all of it must be
  // present.
  if (count == 0 || 6 + static_cast<std::size_t>(count) * 16 > bytes.size()) return std::nullopt;
  // The largest entry, then the deepest.
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + 6 + i * 16;
    // A side has one byte in the directory, where 0 stands for 256.
    const std::uint64_t w = e[0] ? e[0] : 256;
    const std::uint64_t h = e[1] ? e[1] : 256;
    // The area sits above the low 8 bits, which hold the depth, capped at 255 so that it cannot
    // spill over. An entry of 32 by 32 at 32 bits scores 262176, one of 16 by 16 scores 65568.
    // Equal scores keep the earlier entry.
    const std::uint64_t score = (w * h) << 8 | std::min<std::uint32_t>(le16(e + 6), 255);
    if (score > best_score) {
      best_score = score;
      best = i;
    }
  }
  const std::uint8_t* e = bytes.data() + 6 + best * 16;
  const std::size_t size = le32(e + 8);
  const std::size_t offset = le32(e + 12);
  // The offset is checked first so that the subtraction cannot wrap.
  if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
  const auto entry = bytes.subspan(offset, size);
  // An entry holds either a complete PNG file or a bitmap without its file header.
  if (starts_with(entry, "\x89PNG\r\n\x1a\n")) return decode_png_bytes(entry, limits);
  return decode_dib(entry, true, limits);
}

std::optional<Rgba> decode_bmp(std::span<const std::uint8_t> bytes, Limits limits) {
  if (bytes.size() < 14) return std::nullopt;
  const std::size_t pixels = le32(bytes.data() + 10);
  // At least 54, for the file header and the shortest bitmap header. What is passed on is then at
  // least 40 and never 0, which decode_dib reads as no offset given.
  if (pixels < 14 + 40 || pixels > bytes.size()) return std::nullopt;
  // The file counts the pixel offset from its own start, but the span handed over begins 14 bytes
  // later.
  return decode_dib(bytes.subspan(14), false, limits, pixels - 14);
}

// Lanczos kernel of 3 lobes.
double lanczos3(double x) {
  x = std::abs(x);
  if (x >= 3.0) return 0.0;
  // The formula below would divide zero by zero at the centre, where the kernel's value is 1.
  if (x < 1e-12) return 1.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One axis: `count` lines of `src_len` samples (4 channels each) become
// lines of `dst_len`; `stride` and `step` lay the samples out in memory.
struct Axis {
  // For output sample i, `first` is the source index of its first tap and `weights` holds one
  // factor for each source sample from there on.
  std::vector<std::size_t> first;
  std::vector<std::vector<float>> weights;
};

// Maps each output sample's centre into the source and weights the samples around it. Shrinking
// 256 to 64 gives a scale of 4 and a support of 12; output 0 has its centre at 2 and uses the
// source samples 0 to 13, cut off at the left edge.
Axis axis_weights(std::uint32_t src_len, std::uint32_t dst_len) {
  Axis axis;
  const double scale = static_cast<double>(src_len) / dst_len;
  // When shrinking, the kernel widens with the scale so that every source sample contributes. When
  // enlarging, it stays three samples wide on each side.
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  for (std::uint32_t i = 0; i < dst_len; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto right = static_cast<std::int64_t>(std::min<double>(src_len, std::ceil(centre + support)));
    std::vector<float> w;
    double total = 0;
    for (std::int64_t j = left; j < right; ++j) {
      const double v = lanczos3((static_cast<double>(j) + 0.5 - centre) / filter_scale);
      w.push_back(static_cast<float>(v));
      total += v;
    }
    // Scales the weights to a sum of 1, which keeps flat colours unchanged, also at the edges
    // where taps are cut off.
    if (total != 0) {
      for (auto& v : w) v = static_cast<float>(static_cast<double>(v) / total);
    }
    axis.first.push_back(static_cast<std::size_t>(left));
    axis.weights.push_back(std::move(w));
  }
  return axis;
}

// The smallest rectangle holding every pixel that is not fully
// transparent, right and bottom exclusive; empty (all zero) when there is
// none.
struct Box {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
};

Box visible_box(const Rgba& image) {
  // Starts inside out, so the first visible pixel sets all four sides.
  Box box{image.width, image.height, 0, 0};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.at(0, y);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (row[static_cast<std::size_t>(x) * 4 + 3] == 0) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x + 1);
      box.top = std::min(box.top, y);
      // Rows are visited in ascending order, so the latest one is the lowest.
      box.bottom = y + 1;
    }
  }
  // Any visible pixel makes `right` at least 1, so 0 means that there was none.
  if (box.right == 0) return Box{};
  return box;
}

// The taps of output sample `i` whose source samples lie in [low, high):
// only those can be other than zero.
struct Taps {
  // Positions in the sample's weight list, not source coordinates.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// With `first` at 10, six weights and a range of 12 to 14, the taps are 2 to 4. No overlap gives
// an empty range, and the sums then stay zero.
Taps clipped(const Axis& axis, std::uint32_t i, std::uint32_t low, std::uint32_t high) {
  const std::size_t first = axis.first[i];
  const std::size_t from = std::max<std::size_t>(first, low);
  const std::size_t to = std::min<std::size_t>(first + axis.weights[i].size(), high);
  if (from >= to) return {};
  return {from - first, to - first};
}

}  // namespace

// A width or height of zero gives a picture without pixels.
Rgba Rgba::filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                  std::uint8_t a) {
  Rgba out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    out.pixels[i] = r;
    out.pixels[i + 1] = g;
    out.pixels[i + 2] = b;
    out.pixels[i + 3] = a;
  }
  return out;
}

// The first match decides: a file that starts like one format but fails to decode is not tried as
// another.
std::optional<Rgba> decode(std::span<const std::uint8_t> bytes, Limits limits) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png_bytes(bytes, limits);
  if (starts_with(bytes, "\xff\xd8\xff")) {
    Rgba out;
    if (!decode_jpeg_into(bytes, limits, out)) return std::nullopt;
    return out;
  }
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes, limits);
  // Bytes 4 to 7 hold the container's length, so they are left out of the comparison.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return decode_webp(bytes, limits);
  }
  // Compared byte by byte because a string_view made from a literal would end at the first zero
  // byte.
  if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0) {
    return decode_ico(bytes, limits);
  }
  if (starts_with(bytes, "BM")) return decode_bmp(bytes, limits);
  return std::nullopt;
}

// Refuses the other formats that decode() would accept.
std::optional<Rgba> decode_png(std::span<const std::uint8_t> bytes, Limits limits) {
  if (!starts_with(bytes, "\x89PNG\r\n\x1a\n")) return std::nullopt;
  return decode_png_bytes(bytes, limits);
}

std::optional<std::vector<std::uint8_t>> encode_png(const Rgba& image) {
  // libpng trusts the stated size, so a pixel buffer of another length would be read past its end.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, the first call only reports the size needed; the second call writes.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) return std::nullopt;
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return std::nullopt;
  }
  // The second call sets `size` to the bytes actually written.
  out.resize(size);
  return out;
}

// Scales each axis on its own, so the aspect ratio is the caller's concern. A target side of zero
// becomes 1.
Rgba resize_lanczos3(const Rgba& image, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  const std::uint32_t sw = image.width;
  // Fully transparent pixels add nothing to any sum (their premultiplied
  // samples are zero), so the work covers only the rectangle that holds
  // every other pixel: a small picture on a wide empty canvas costs what
  // the small picture costs.
  const Box box = visible_box(image);
  const std::uint32_t bw = box.right - box.left;
  const std::uint32_t bh = box.bottom - box.top;
  // Premultiplied samples of the rectangle.
  std::vector<float> src(static_cast<std::size_t>(bw) * bh * 4);
  for (std::uint32_t y = 0; y < bh; ++y) {
    const std::uint8_t* p = image.pixels.data() + ((static_cast<std::size_t>(box.top) + y) * sw + box.left) * 4;
    float* s = src.data() + static_cast<std::size_t>(y) * bw * 4;
    for (std::uint32_t x = 0; x < bw; ++x, p += 4, s += 4) {
      // Weighting colours by alpha keeps the hidden colour of transparent pixels from bleeding
      // into the edges. Red 200 at alpha 128 becomes about 100.4, while alpha itself stays on the
      // 0 to 255 scale.
      const float a = p[3] / 255.0f;
      s[0] = p[0] * a;
      s[1] = p[1] * a;
      s[2] = p[2] * a;
      s[3] = p[3];
    }
  }
  // The weights are computed for the full width, not the rectangle, so the picture keeps its
  // position and scale.
  const Axis horizontal = axis_weights(sw, width);
  std::vector<Taps> columns(width);
  for (std::uint32_t x = 0; x < width; ++x) columns[x] = clipped(horizontal, x, box.left, box.right);
  // Holds the output's columns but only the rectangle's rows; the second pass reduces the rows.
  std::vector<float> mid(static_cast<std::size_t>(width) * bh * 4);
  for (std::uint32_t y = 0; y < bh; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const auto& w = horizontal.weights[x];
      for (std::size_t k = columns[x].begin; k < columns[x].end; ++k) {
        // first + k is a column of the full picture. clipped() guarantees that it lies inside the
        // rectangle, so taking off box.left cannot wrap.
        const float* s = src.data() + (static_cast<std::size_t>(y) * bw + horizontal.first[x] + k - box.left) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * w[k];
      }
      std::copy(acc, acc + 4, mid.data() + (static_cast<std::size_t>(y) * width + x) * 4);
    }
  }
  const Axis vertical = axis_weights(image.height, height);
  Rgba out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& w = vertical.weights[y];
    // Rows outside the rectangle are not stored in `mid`, so their taps must be left out here. For
    // a fully transparent picture the range is empty and the output stays transparent.
    const Taps rows = clipped(vertical, y, box.top, box.bottom);
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = rows.begin; k < rows.end; ++k) {
        const float* s = mid.data() + ((vertical.first[y] + k - box.top) * width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * w[k];
      }
      // The kernel has negative lobes, so sums can fall below 0 or rise above 255 near hard edges.
      const float a = std::clamp(acc[3], 0.0f, 255.0f);
      std::uint8_t* p = out.at(x, y);
      p[3] = static_cast<std::uint8_t>(std::lround(a));
      for (int c = 0; c < 3; ++c) {
        // Undoes the weighting: 100.4 at alpha 128 gives 200 again. Zero alpha would divide by
        // zero, so it gives black.
        const float v = a > 0 ? acc[c] / (a / 255.0f) : 0.0f;
        p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

// Draws `top` with its upper left corner at (x0, y0); whatever reaches past the right or bottom
// edge of `base` is cut off.
void draw_over(Rgba& base, const Rgba& top, std::uint32_t x0, std::uint32_t y0) {
  for (std::uint32_t y = 0; y < top.height && y0 + y < base.height; ++y) {
    for (std::uint32_t x = 0; x < top.width && x0 + x < base.width; ++x) {
      const std::uint8_t* s = top.at(x, y);
      std::uint8_t* d = base.at(x0 + x, y0 + y);
      const float sa = s[3] / 255.0f;
      const float da = d[3] / 255.0f;
      // The base shows through only as far as the top lets it: alpha 128 over an opaque base gives
      // 255.
      const float oa = sa + da * (1 - sa);
      // Both pixels are fully transparent; the division below would be by zero.
      if (oa <= 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // Each colour counts by its share of the result. 200 at alpha 128 over an opaque 100 gives
        // 150.
        d[c] = static_cast<std::uint8_t>(std::lround((s[c] * sa + d[c] * da * (1 - sa)) / oa));
      }
      d[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0f));
    }
  }
}

}  // namespace sorvanel_agent::icons::image
