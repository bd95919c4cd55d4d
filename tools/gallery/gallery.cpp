/*
 * Loads the gallery's QML window from the resources compiled into the program and then steers it
 * through properties of its root object. The page names and the palette are passed in at creation,
 * and later changes go through show_page and set_dark.
 */
#include "tools/gallery/gallery.h"

#include <QQmlComponent>
#include <QQuickWindow>
#include <QUrl>
#include <stdexcept>

namespace Sorvanel::gallery {

QStringList page_names() { return QString::fromLatin1(SORVANEL_GALLERY_PAGES).split(',', Qt::SkipEmptyParts); }

Gallery::Gallery(bool dark) {
  // Where the modules compiled into the program keep their files.
  engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Sorvanel/Gallery/Gallery.qml")));
  if (!component.isReady()) {
    throw std::runtime_error("failed to open the gallery: " + component.errorString().toStdString());
  }
  QObject* root = component.createWithInitialProperties({{"pages", page_names()}, {"dark", dark}});
  // The cast gives null both when creation failed and when the root is not a window; deleting a
  // null root does nothing.
  window_ = qobject_cast<QQuickWindow*>(root);
  if (window_ == nullptr) {
    delete root;
    throw std::runtime_error("failed to open the gallery: " + component.errorString().toStdString());
  }
  window_->show();
}

// Runs before the members are destroyed, so the window goes while its engine still exists.
Gallery::~Gallery() { delete window_; }

void Gallery::show_page(int index) { window_->setProperty("current", index); }

void Gallery::set_dark(bool dark) { window_->setProperty("dark", dark); }

}  // namespace Sorvanel::gallery
