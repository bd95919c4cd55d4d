#include "ui/components/own_icon.h"

#include <QFile>

namespace Sorvanel::components {
namespace {

QByteArray read(const char* path) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

QByteArray own_icon(bool dark) {
  // Function-local statics: created once, on first use, under the
  // language's own guard.
  static const QByteArray light_icon = read(":/sorvanel/icons/own_icon_light.png");
  static const QByteArray dark_icon = read(":/sorvanel/icons/own_icon_dark.png");
  return dark ? dark_icon : light_icon;
}

}  // namespace Sorvanel::components
