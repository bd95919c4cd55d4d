// sorvanel-screenshot FILE.png: saves what the X display in DISPLAY shows
// as a PNG picture. scripts/run uses it to show the window app on a
// private X server.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sorvanel-screenshot FILE.png\n", stderr);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot save the screenshot to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
