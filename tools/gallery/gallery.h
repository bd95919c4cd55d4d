// The widget gallery's window: one page of components at a time, in the
// light or the dark palette. Lives on the UI thread.
#pragma once

#include <QQmlEngine>
#include <QStringList>

class QQuickWindow;

namespace Sorvanel::gallery {

// The names of the pages, in the order of their files' names.
QStringList page_names();

class Gallery {
 public:
  // Opens the window on the first page. Throws when the window cannot be
  // made.
  explicit Gallery(bool dark);
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  QQuickWindow* window() const { return window_; }
  void show_page(int index);
  void set_dark(bool dark);

 private:
  QQmlEngine engine_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace Sorvanel::gallery
