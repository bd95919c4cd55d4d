// The widget gallery: sorvanel-gallery [--dark] [--page NAME]
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <exception>

#include "tools/gallery/gallery.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_GalleryPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

int main(int argc, char** argv) {
  // Declared before the gallery so that it outlives the window.
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const bool dark = args.contains("--dark");
  const qsizetype page_arg = args.indexOf("--page");
  // Without --page, or with nothing after it, this is 0. An unknown name gives -1, which std::max
  // below turns into the first page.
  const int page = page_arg >= 0 && page_arg + 1 < args.size()
                       ? static_cast<int>(Sorvanel::gallery::page_names().indexOf(args[page_arg + 1]))
                       : 0;
  try {
    Sorvanel::gallery::Gallery gallery(dark);
    gallery.show_page(std::max(page, 0));
    return app.exec();
  } catch (const std::exception& e) {
    // Reached, for one, when the gallery's constructor cannot make its window.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
