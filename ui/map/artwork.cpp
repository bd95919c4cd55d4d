/*
 * Holds at most one decoded pair of map pictures and decides when to load, swap and drop it.
 * load() starts a decoding task whose result reaches set_images() through finish_load();
 * set_in_use(false) starts the wait that ends in release(). Resetting a stored task cancels it, so
 * pending_ and release_task_ are both the record of the work and the means to stop it.
 */
#include "ui/map/artwork.h"

#include <QFile>

namespace Sorvanel::map::artwork {

namespace {

QByteArray read_file(const std::filesystem::path& file) {
  QFile in(QString::fromStdString(file.string()));
  // A file that cannot be opened gives empty bytes, which then fail to decode, so the load ends
  // with no pictures.
  if (!in.open(QIODevice::ReadOnly)) return {};
  return in.readAll();
}

const char* suffix(Variant variant) { return variant == Variant::Dark ? "dark" : "light"; }

}  // namespace

PictureFiles PictureFiles::in(const std::filesystem::path& resources) {
  // Each function keeps its own copy of the folder path, because the files are read later, when a
  // load runs.
  return {
      [resources](Variant v) { return read_file(resources / (std::string("world-map-") + suffix(v) + ".png")); },
      [resources](Variant v) { return read_file(resources / (std::string("map-glow-") + suffix(v) + ".png")); },
  };
}

std::optional<QImage> decode_png(const QByteArray& bytes) {
  // The image owns a copy of the bytes it is made from.
  QImage image;
  if (!image.loadFromData(bytes, "PNG")) return std::nullopt;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

Artwork::Artwork(executor::Executor& executor, PictureFiles files, std::function<void(const Pictures&)> forget)
    : executor_(executor), files_(std::move(files)), forget_(std::move(forget)) {}

std::optional<Variant> Artwork::pending_variant() const {
  if (!pending_) return std::nullopt;
  return pending_->first;
}

void Artwork::load(Variant variant) {
  if (images_ && images_->variant == variant) {
    pending_.reset();  // cancels a load of the other variant
    return;
  }
  // finish_load() leaves pending_ set, so a variant whose decoding failed is not tried again until
  // another load or release() clears it.
  if (pending_ && pending_->first == variant) return;
  pending_.reset();
  executor::Task task = executor::spawn(
      executor_,
      [files = files_, variant]() -> std::optional<Pictures> {
        // Both pictures must decode; one failure yields no pair at all.
        auto world = WorldPicture::decode(files.world(variant));
        if (!world) return std::nullopt;
        auto glow = decode_png(files.glow(variant));
        if (!glow) return std::nullopt;
        return Pictures{std::make_shared<const WorldPicture>(std::move(*world)),
                        std::make_shared<const QImage>(std::move(*glow)), variant};
      },
      [this](std::optional<Pictures> decoded) { finish_load(std::move(decoded)); });
  pending_.emplace(variant, std::move(task));
}

void Artwork::set_in_use(bool in_use) {
  if (in_use) {
    release_task_.reset();
    return;
  }
  // A wait already running is not restarted: repeated calls with false still count from the first.
  if (release_task_ || (!images_ && !pending_)) return;
  release_task_ = executor::later(executor_, RELEASE_DELAY, [this] { release(); });
}

void Artwork::set_images(std::optional<Pictures> pictures) {
  // The new pair is in place before the callbacks run, and the old one stays alive in this local
  // while forget_ uses it.
  std::optional<Pictures> old = std::exchange(images_, std::move(pictures));
  if (old && forget_) forget_(*old);
  if (on_changed) on_changed();
}

void Artwork::finish_load(std::optional<Pictures> decoded) { set_images(std::move(decoded)); }

void Artwork::release() {
  if (release_task_) release_task_->detach();  // this is its own run: nothing to cancel
  release_task_.reset();
  pending_.reset();
  set_images(std::nullopt);
}

}  // namespace Sorvanel::map::artwork
