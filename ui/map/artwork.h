// The world map's pictures: a world picture and a glow sprite for each
// appearance, decoded on a background thread while the map needs them and
// let go 10 s after it stops being shown. The world picture is 8192 x 4070
// pixels (about 133 MB decoded), so it is kept as deflated tiles of several
// sizes (WorldPicture), at most one pair is held, and a pair that is
// replaced also leaves the renderer's texture cache.
#pragma once

#include <QByteArray>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/executor/executor.h"
#include "ui/map/world_picture.h"

namespace Sorvanel::map::artwork {

enum class Variant : std::uint8_t { Light = 0, Dark = 1 };

struct Pictures {
  std::shared_ptr<const WorldPicture> world;
  std::shared_ptr<const QImage> glow;
  Variant variant = Variant::Light;
};

// The PNG bytes of a variant's two pictures; empty bytes when unavailable.
struct PictureFiles {
  std::function<QByteArray(Variant)> world;
  std::function<QByteArray(Variant)> glow;

  // The pictures the bundle keeps in its Resources folder.
  static PictureFiles in(const std::filesystem::path& resources);
};

// The PNG decoded into a drawable (premultiplied) image; none when the
// bytes are no PNG.
std::optional<QImage> decode_png(const QByteArray& bytes);

inline constexpr std::chrono::milliseconds RELEASE_DELAY{10'000};

class Artwork {
 public:
  // `forget` removes a pair's images from every window's texture cache.
  Artwork(executor::Executor& executor, PictureFiles files, std::function<void(const Pictures&)> forget);

  // The pictures of `variant` are wanted; returns at once.
  void load(Variant variant);
  // Whether the map is shown; returns at once.
  void set_in_use(bool in_use);

  // Replaces the held pair; the old pictures leave the texture caches, and
  // the observer is told in every case.
  void set_images(std::optional<Pictures> pictures);
  // The end of a load: its pictures, or none when decoding failed.
  void finish_load(std::optional<Pictures> decoded);
  // The end of the release wait: cancels a load and lets the pictures go.
  void release();

  const std::optional<Pictures>& images() const { return images_; }
  std::optional<Variant> pending_variant() const;
  bool release_waiting() const { return release_task_.has_value(); }

  // Told whenever the held pictures change.
  std::function<void()> on_changed;

 private:
  executor::Executor& executor_;
  PictureFiles files_;
  std::function<void(const Pictures&)> forget_;
  std::optional<std::pair<Variant, executor::Task>> pending_;
  std::optional<Pictures> images_;
  std::optional<executor::Task> release_task_;
};

}  // namespace Sorvanel::map::artwork
