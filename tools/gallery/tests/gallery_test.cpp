// The widget gallery on a private X server: every page in the light and the
// dark palette, saved as screenshots (into SORVANEL_SCREENSHOTS, or else the
// test's home folder), with a few pixels probed against the palette.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "fire/tests/gui_wait.h"
#include "tools/gallery/gallery.h"
#include "ui/theme/theme.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_GalleryPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace Sorvanel::gallery {
namespace {

QColor rgb(const theme::Hsla& c) { return QColor::fromHslF(c.h, c.s, c.l, c.a); }

// `top` laid over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
  const float a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                          top.blueF() * a + bottom.blueF() * (1 - a));
}

int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Items made by repeaters and loaders are found through the item tree.
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

QString folder() { return qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots"); }

class GalleryTest : public ::testing::Test {
 protected:
  // Shows the page and waits until its items are laid out and drawn.
  QImage shoot(Gallery& gallery, int page, const QString& name) {
    gallery.show_page(page);
    EXPECT_TRUE(sorvanel_fire::testing::wait_until([&] { return loaded_page(gallery) != nullptr; }));
    QTest::qWait(150);
    QImage image = gallery.window()->grabWindow();
    QDir().mkpath(folder());
    image.save(folder() + "/gallery_" + name + ".png");
    return image;
  }

  static QQuickItem* loaded_page(Gallery& gallery) {
    QQuickItem* loader = find_item(gallery.window()->contentItem(), "page");
    if (loader == nullptr) return nullptr;
    return qvariant_cast<QQuickItem*>(loader->property("item"));
  }

  // The colour at a point of a named item, given as fractions of its size.
  static QColor probe(Gallery& gallery, const QImage& image, const char* name, qreal fx, qreal fy) {
    QQuickItem* item = find_item(gallery.window()->contentItem(), QString::fromLatin1(name));
    if (item == nullptr) {
      ADD_FAILURE() << "no item " << name;
      return {};
    }
    const QPointF at = item->mapToScene(QPointF(item->width() * fx, item->height() * fy));
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(at.x() * ratio), static_cast<int>(at.y() * ratio));
  }
};

TEST_F(GalleryTest, EveryPageLightAndDark) {
  const QStringList pages = page_names();
  ASSERT_GE(pages.size(), 6);
  Gallery gallery(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery.window(), 20000));
  for (bool dark : {false, true}) {
    gallery.set_dark(dark);
    const theme::Theme theme = dark ? theme::Theme::dark_palette() : theme::Theme::light();
    const QColor background = rgb(theme.background);
    for (int i = 0; i < pages.size(); ++i) {
      const QString name = pages[i] + (dark ? "_dark" : "_light");
      SCOPED_TRACE(name.toStdString());
      const QImage image = shoot(gallery, i, name);
      // The window's own background, below the page.
      EXPECT_LE(distance(image.pixelColor(image.width() - 3, image.height() - 3), background), 2);
      // Every page draws something of its own below the page names.
      int drawn = 0;
      for (int y = 48; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) drawn += distance(image.pixelColor(x, y), background) > 16;
      }
      EXPECT_GT(drawn, 100);
    }
  }
}

TEST_F(GalleryTest, ColoursAgainstThePalette) {
  const QStringList pages = page_names();
  Gallery gallery(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery.window(), 20000));
  for (bool dark : {false, true}) {
    gallery.set_dark(dark);
    const theme::Theme theme = dark ? theme::Theme::dark_palette() : theme::Theme::light();
    const QColor background = rgb(theme.background);
    const QString suffix = dark ? "_dark" : "_light";
    SCOPED_TRACE(dark ? "dark" : "light");

    const QImage tiles = shoot(gallery, static_cast<int>(pages.indexOf("Tiles")), "probe_tiles" + suffix);
    // A monogram tile: its colour at 0.18 over the page, near its corner.
    const QColor letter = probe(gallery, tiles, "probeLetter", 0.3, 0.12);
    EXPECT_LE(distance(letter, over(QColor::fromHslF(0, 0.6f, 0.5f, 0.18f), background)), 3);
    // The globe badge: the muted text colour at 0.18.
    const QColor badge = probe(gallery, tiles, "probeSymbolBadge", 0.5, 0.08);
    EXPECT_LE(distance(badge, over(rgb(theme.text_muted.at(0.18f)), background)), 3);
    // The timeline tile near its top edge, inside the border: its top colour.
    const QColor tile = probe(gallery, tiles, "probePageTile", 0.5, 0.06);
    EXPECT_LE(distance(tile, rgb({0.13f, 0.95f, 0.56f, 1})), 12);
    // The system placeholder's light tile.
    const QColor placeholder = probe(gallery, tiles, "probePlaceholder", 0.12, 0.5);
    EXPECT_LE(distance(placeholder, rgb({0, 0, 0.97f, 1})), 3);

    const QImage tables = shoot(gallery, static_cast<int>(pages.indexOf("Tables")), "probe_tables" + suffix);
    // The card over the page, away from its content.
    const QColor card = probe(gallery, tables, "probeCard", 0.9, 0.97);
    EXPECT_LE(distance(card, over(rgb(theme.card), background)), 3);
  }
}

}  // namespace
}  // namespace Sorvanel::gallery
