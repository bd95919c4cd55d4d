// The pictures of the questions on show, handed to QML as "image://prompt/N"
// addresses. The view publishes a decoded picture and withdraws it when the
// question goes; the engine's image provider reads them.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace sorvanel_prompt::view {

// A picture while it is published; withdrawn with this value.
class PublishedImage {
 public:
  PublishedImage() = default;
  // Decodes `png`; an empty value when the bytes do not decode.
  explicit PublishedImage(std::span<const std::uint8_t> png);
  PublishedImage(PublishedImage&& other) noexcept;
  PublishedImage& operator=(PublishedImage&& other) noexcept;
  PublishedImage(const PublishedImage&) = delete;
  PublishedImage& operator=(const PublishedImage&) = delete;
  ~PublishedImage();

  // "image://prompt/N", or empty.
  QString url() const;

 private:
  std::optional<std::uint64_t> id_;
};

// The provider to register on the engine under the name "prompt".
class ImageProvider : public QQuickImageProvider {
 public:
  ImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

}  // namespace sorvanel_prompt::view
