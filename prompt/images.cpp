#include "prompt/images.h"

#include <map>
#include <mutex>
#include <utility>

namespace sorvanel_prompt::view {

namespace {

// The published pictures. The provider may be asked from a loader thread.
struct Store {
  std::mutex mutex;
  std::map<std::uint64_t, QImage> images;
  // Starting at 1 leaves 0 free, which toULongLong returns for an id that is no number.
  std::uint64_t next = 1;
};

Store& store() {
  static Store* instance = new Store;  // lives as long as the program
  return *instance;
}

}  // namespace

PublishedImage::PublishedImage(std::span<const std::uint8_t> png) {
  QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
  // Data that can't be decoded leaves the object without an id, so its URL is empty and its
  // destructor does nothing.
  if (image.isNull()) return;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  id_ = s.next++;
  s.images.emplace(*id_, std::move(image));
}

PublishedImage::PublishedImage(PublishedImage&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}

PublishedImage& PublishedImage::operator=(PublishedImage&& other) noexcept {
  // The temporary ends up with the old id and removes that picture as it goes.
  PublishedImage(std::move(other)).id_.swap(id_);
  return *this;
}

PublishedImage::~PublishedImage() {
  if (!id_) return;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.images.erase(*id_);
}

QString PublishedImage::url() const {
  return id_ ? QStringLiteral("image://prompt/%1").arg(*id_) : QString();
}

ImageProvider::ImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested) {
  QImage image;
  {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    const auto it = s.images.find(id.toULongLong());
    if (it != s.images.end()) image = it->second;
  }
  if (!image.isNull() && requested.isValid() && !requested.isEmpty()) {
    image = image.scaled(requested, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (size) *size = image.size();
  return image;
}

}  // namespace sorvanel_prompt::view
