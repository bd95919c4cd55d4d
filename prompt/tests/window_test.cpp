// The popup on a private X server: what it draws, how it follows the queue,
// its deadline, its click guard, its input region and its menus under the
// X server's own pointer and keyboard. The view's clock is a manual one;
// only the window transitions run in real time. Screenshots go to the
// folder in SORVANEL_SCREENSHOTS, or else into the test's home folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QRegion>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <atomic>
#include <cmath>
#include <memory>

#include "fire/tests/gui_wait.h"
#include "fire/tests/xvfb.h"
#include "fire/x11.h"
#include "prompt/card_font.h"
#include "prompt/card_layout.h"
#include "prompt/card_text.h"
#include "prompt/demo.h"
#include "prompt/images.h"
#include "prompt/message_loop.h"
#include "prompt/popup.h"
#include "prompt/tests/fakes.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_PromptPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

namespace sorvanel_prompt {
namespace {

using namespace std::chrono_literals;
using protocol::FromPrompt;
using protocol::Question;
using sorvanel_core::settings::Appearance;
using sorvanel_core::settings::Settings;

using sorvanel_fire::testing::wait_until;

// The distance between two colours, channel by channel.
int distance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// A colour of the palette drawn over `under` (both as the screen shows them).
QColor over(const queue::Hsla& colour, QColor under) {
  const QColor c = view::to_qcolor(colour);
  const float a = c.alphaF();
  return QColor::fromRgbF(c.redF() * a + under.redF() * (1 - a), c.greenF() * a + under.greenF() * (1 - a),
                          c.blueF() * a + under.blueF() * (1 - a));
}

// The object named `name` among the items under `item` and the objects
// they own (popups hang off the items that declare them).
QObject* find_named(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QObject* child : item->children()) {
    if (child->objectName() == name) return child;
  }
  for (QQuickItem* child : item->childItems()) {
    if (QObject* found = find_named(child, name)) return found;
  }
  return nullptr;
}

class PopupTest : public ::testing::Test {
 protected:
  PopupTest() {
    QQuickWindow::setDefaultAlphaBuffer(true);
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_.addImageProvider(QStringLiteral("prompt"), new view::ImageProvider);
  }

  // Opens the popup on `questions` and waits until it has arrived.
  QQuickWindow* open(std::vector<Question> questions) {
    queue_.queue().replace(std::move(questions));
    popups_.open(queue_, answers_.first);
    EXPECT_EQ(popups_.windows().size(), 1u);
    QQuickWindow* window = popups_.windows().at(0);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
    EXPECT_TRUE(wait_until([&] { return window->opacity() == 1.0 && window->contentItem()->scale() == 1.0; }));
    return window;
  }

  QImage grab(QQuickWindow* window, const QString& name) {
    // Let the view's first draws and the images land.
    executor_.advance(1ms);
    QTest::qWait(50);
    QImage image = window->grabWindow();
    const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + "/" + name + ".png");
    return image;
  }

  // Lets the view draw what it was asked to, and Qt handle what came in.
  void settle() {
    executor_.advance(1ms);
    QTest::qWait(5);
  }
  template <typename Done>
  bool settle_until(Done done) {
    return wait_until([&] {
      settle();
      return done();
    });
  }

  // The item named `name` in the window, or nullptr.
  static QQuickItem* item(QQuickWindow* window, const QString& name) {
    return qobject_cast<QQuickItem*>(find_named(window->contentItem(), name));
  }
  // The point of the screen at the centre of `item`.
  static QPoint on_screen(QQuickWindow* window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    return window->position() + centre.toPoint();
  }
  // A click of the X server's pointer at the centre of the item `name`.
  void click(QQuickWindow* window, const QString& name) {
    QQuickItem* target = item(window, name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    const QPoint at = on_screen(window, target);
    sorvanel_fire::testing::click_at(display_, at.x(), at.y());
  }

  std::vector<FromPrompt> sent() {
    std::vector<FromPrompt> all;
    while (auto m = answers_.second.try_recv()) all.push_back(*m);
    return all;
  }

  // Moves the flames on: they read this clock on their render threads.
  void advance_flames(std::chrono::nanoseconds by) { flame_ticks_->fetch_add(by.count()); }

  const std::string display_ = qEnvironmentVariable("DISPLAY").toStdString();
  testing::ManualExecutor executor_;
  Settings settings_;
  QQmlEngine engine_;
  std::shared_ptr<std::atomic<std::int64_t>> flame_ticks_ = std::make_shared<std::atomic<std::int64_t>>(0);
  popup::PopupWindows popups_{engine_, executor_, [this] { return settings_; }, [ticks = flame_ticks_] {
                                return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks->load()));
                              }};
  queue::QueueHandle queue_;
  std::pair<transport::AnswerSender, transport::AnswerReceiver> answers_ = sorvanel_core::Channel<FromPrompt>::open();
};

struct Look {
  const char* name;
  Appearance setting;
  queue::Appearance palette;
};

TEST_F(PopupTest, CardsAreDrawnInTheThemesColours) {
  const Look looks[] = {{"light", Appearance::Light, queue::Appearance::Light},
                        {"dark", Appearance::Dark, queue::Appearance::Dark}};
  Question site = demo::question();
  Question app = testing::app_question(7, {"github.com", "example.org"});
  for (const Look& look : looks) {
    settings_.appearance = look.setting;
    const queue::Palette& palette = queue::prompt_palette(look.palette);
    for (const Question* question : {&site, &app}) {
      const bool is_site = question == &site;
      QQuickWindow* window = open({*question});
      const QImage image = grab(window, QString("prompt-%1-%2").arg(is_site ? "site" : "app", look.name));
      ASSERT_EQ(image.size(), QSize(600, 564));
      const int height = static_cast<int>(view::card_height_for(*question));
      const int top = 170;
      const int bottom = top + height;
      const QColor surface = view::to_qcolor(palette.surface);
      // The inner surface below the buttons, away from the corners.
      EXPECT_LE(distance(image.pixelColor(180, bottom - 10), surface), 3) << look.name;
      EXPECT_LE(distance(image.pixelColor(300, bottom - 8), surface), 3) << look.name;
      // The left answer button's face, left of its label.
      EXPECT_LE(distance(image.pixelColor(176, bottom - 1 - 20 - 17), view::to_qcolor(palette.button)), 3)
          << look.name;
      // The warm glow at the top of the surface, over the surface colour.
      const QColor glow = over(palette.glow, surface);
      EXPECT_LE(distance(image.pixelColor(300, top + 2), glow), 4) << look.name;
      if (!is_site) {
        // No icon: the app's letter badge in its own colour.
        const view::Badge badge = view::initial_badge(question->app_name);
        const QColor colour = QColor::fromHslF(badge.hue, 0.55f, 0.5f);
        EXPECT_LE(distance(image.pixelColor(150 + 1 + 20 + 8, top + 1 + 20 + 8), colour), 3) << look.name;
        // The sites' letter badges: full colour, corners cut round, a white
        // letter.
        for (const auto& listed : std::get<protocol::AppKind>(question->kind).sites) {
          const std::string& name = listed.name;
          QQuickItem* letter = item(window, QString::fromStdString("badge-" + name));
          ASSERT_NE(letter, nullptr) << name;
          const QPoint at = letter->mapToScene(QPointF(0, 0)).toPoint();
          const QColor fill = QColor::fromHslF(view::initial_badge(name).hue, 0.55f, 0.5f);
          EXPECT_LE(distance(image.pixelColor(at + QPoint(8, 1)), fill), 3) << look.name << " " << name;
          EXPECT_LE(distance(image.pixelColor(at + QPoint(1, 8)), fill), 3) << look.name << " " << name;
          EXPECT_LE(distance(image.pixelColor(at), surface), distance(image.pixelColor(at), fill) / 2)
              << look.name << " " << name;
          int whitest = 255;
          for (int x = 4; x < 12; ++x) {
            for (int y = 4; y < 12; ++y) whitest = std::min(whitest, distance(image.pixelColor(at + QPoint(x, y)), Qt::white));
          }
          EXPECT_LE(whitest, 60) << look.name << " " << name;
        }
      }
      delete window;
    }
  }
}

// The light of a band of rows over the card's width.
long light(const QImage& image, int from_row, int to_row) {
  return sorvanel_fire::testing::light(image, from_row, to_row, 150, 450);
}

TEST_F(PopupTest, TheFlameBurnsAboveTheCardAndMoves) {
  const Look looks[] = {{"light", Appearance::Light, queue::Appearance::Light},
                        {"dark", Appearance::Dark, queue::Appearance::Dark}};
  const Question question = demo::question();
  const int bottom = 170 + static_cast<int>(view::card_height_for(question));
  for (const Look& look : looks) {
    settings_.appearance = look.setting;
    QQuickWindow* window = open({question});
    // Until the flame's clock moves it has not faded in: only the card's
    // shadow shows around the card.
    const QImage unlit = grab(window, QString("prompt-unlit-%1").arg(look.name));
    const long shadow_above = light(unlit, 60, 170);
    const long shadow_below = light(unlit, bottom + 4, bottom + 74);
    advance_flames(1s);
    QImage lit;
    ASSERT_TRUE(wait_until([&] {
      lit = window->grabWindow();
      return light(lit, 60, 170) > 2 * shadow_above + 100000;
    })) << look.name;
    lit = grab(window, QString("prompt-flame-%1").arg(look.name));
    // The tall flames stand on the top edge; below the card only the rim.
    const long flame_above = light(lit, 60, 170) - shadow_above;
    const long flame_below = light(lit, bottom + 4, bottom + 74) - shadow_below;
    EXPECT_GT(flame_above, 4 * flame_below) << look.name;
    // The card itself is drawn as before, under a clear flame.
    const QColor surface = view::to_qcolor(queue::prompt_palette(look.palette).surface);
    EXPECT_LE(distance(lit.pixelColor(180, bottom - 10), surface), 3) << look.name;
    EXPECT_EQ(lit.pixelColor(2, 2).alpha(), 0) << look.name;
    // A tenth of a second later the flames have moved.
    advance_flames(100ms);
    QImage later;
    EXPECT_TRUE(wait_until([&] {
      later = window->grabWindow();
      return later != lit;
    })) << look.name;
    later = grab(window, QString("prompt-flame-%1-later").arg(look.name));
    delete window;
  }
}

TEST_F(PopupTest, TheDetailsTipAndTheDurationMenu) {
  Question question = testing::site_question(1);
  question.flows = 3;
  question.app_path = "/Applications/Safari.app/Contents/MacOS/with/a/rather/long/path/that/has/to/wrap/Safari";
  QQuickWindow* window = open({question});
  // Resting on the info badge opens the tip.
  QTest::mouseMove(window, QPoint(421, 263));
  QTest::qWait(100);
  grab(window, "prompt-details-light");
  QObject* tip = find_named(window->contentItem(), "detailsTip");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->property("visible").toBool());
  EXPECT_LE(tip->property("width").toReal(), 300);

  // The duration pill's menu: choosing "Today" reaches the view.
  QTest::mouseMove(window, QPoint(100, 100));
  const int bottom = 170 + 244;
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(330, bottom - 1 - 20 - 34 - 20 - 14));
  QTest::qWait(100);
  grab(window, "prompt-menu-light");
  auto* today = qobject_cast<QQuickItem*>(find_named(window->contentItem(), "choice-Today"));
  ASSERT_NE(today, nullptr);
  const QPointF centre = today->mapToScene(QPointF(today->width() / 2, today->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
  executor_.advance(1ms);
  EXPECT_EQ(popup::view_of(window)->duration(), protocol::Duration::Today);
}

constexpr unsigned kEscape = 0xff1b;
constexpr unsigned kReturn = 0xff0d;
constexpr unsigned kUp = 0xff52;
constexpr unsigned kDown = 0xff54;

// The menus under the X server's pointer: a click opens the duration menu,
// the pointer resting on "Today" highlights it and a click chooses it; the
// answer then carries it. The open menu is drawn in the card's theme.
TEST_F(PopupTest, TheDurationMenuUnderTheRealPointer) {
  const Look looks[] = {{"light", Appearance::Light, queue::Appearance::Light},
                        {"dark", Appearance::Dark, queue::Appearance::Dark}};
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    settings_.appearance = look.setting;
    const queue::Palette& palette = queue::prompt_palette(look.palette);
    QQuickWindow* window = open({testing::site_question(1)});
    view::PromptView* view = popup::view_of(window);
    executor_.advance(400ms);

    // A click on the button's chevron, at its right end.
    QQuickItem* duration = item(window, "duration");
    ASSERT_NE(duration, nullptr);
    const QPoint chevron =
        window->position() + duration->mapToScene(QPointF(duration->width() - 14, duration->height() / 2)).toPoint();
    sorvanel_fire::testing::click_at(display_, chevron.x(), chevron.y());
    ASSERT_TRUE(settle_until([&] { return view->menu_open() && item(window, "choice-Today"); }));
    // The menu lies on the card, clear of its rim, and takes clicks: the
    // window's input region holds it.
    const QRectF box = view->menu_box();
    const QRectF card(view::kCardLeft, view::kCardTop, view::kCardWidth, view->card_height());
    EXPECT_TRUE(card.adjusted(view::kMenuEdge, view::kMenuEdge, -view::kMenuEdge, -view::kMenuEdge).contains(box))
        << box.x() << " " << box.y() << " " << box.right() << " " << box.bottom();
    QRegion region;
    for (const QRect& rect : sorvanel_fire::x11::input_region(window)) region += rect;
    EXPECT_TRUE(region.contains(box.toRect()));

    const QPoint today = on_screen(window, item(window, "choice-Today"));
    sorvanel_fire::testing::move_pointer(display_, today.x(), today.y());
    ASSERT_TRUE(settle_until([&] { return view->menu_highlight() == 1; }));
    const QImage image = grab(window, QString("prompt-menu-%1").arg(look.name));

    // Probes in the menu: the surface in its top padding, the highlighted
    // entry right of its text, the entry below it untinted, the check mark
    // on "Always" and none on "One time", the corner cut round.
    const QColor surface = view::to_qcolor(palette.surface);
    const int left = static_cast<int>(box.x());
    const int top = static_cast<int>(box.y());
    const int right = static_cast<int>(box.right());
    const int pad = static_cast<int>(view::kMenuPadding);
    const int row = static_cast<int>(view::kMenuEntryHeight);
    EXPECT_LE(distance(image.pixelColor(left + 40, top + 2), surface), 3);
    EXPECT_LE(distance(image.pixelColor(right - 14, top + pad + row + row / 2), over(palette.pill_hover, surface)), 3);
    EXPECT_LE(distance(image.pixelColor(right - 14, top + pad + 2 * row + row / 2), surface), 3);
    const auto inked = [&](int entry) {
      int most = 0;
      for (int x = left + 12; x < left + 24; ++x) {
        for (int y = top + pad + entry * row + 6; y < top + pad + (entry + 1) * row - 6; ++y) {
          most = std::max(most, distance(image.pixelColor(x, y), surface));
        }
      }
      return most;
    };
    EXPECT_GT(inked(2), 60);
    EXPECT_LE(inked(0), 3);
    EXPECT_GT(distance(image.pixelColor(left, top), surface), 3);
    // The entries' text is the card's text colour.
    const QColor text = view::to_qcolor(palette.text);
    int closest = 255;
    for (int x = left + 26; x < left + 60; ++x) {
      closest = std::min(closest, distance(image.pixelColor(x, top + pad + 2 * row + row / 2), text));
    }
    EXPECT_LE(closest, 40);

    sorvanel_fire::testing::click_at(display_, today.x(), today.y());
    ASSERT_TRUE(settle_until([&] { return !view->menu_open(); }));
    EXPECT_EQ(view->duration(), protocol::Duration::Today);
    EXPECT_EQ(sorvanel_fire::x11::input_region(window).size(), 1u);
    click(window, "allow");
    ASSERT_TRUE(settle_until([&] { return view->leaving(); }));
    EXPECT_EQ(sent(), (std::vector<FromPrompt>{protocol::Response{1, protocol::Verdict::Allow,
                                                                   protocol::Scope::Destination,
                                                                   protocol::Duration::Today}}));
    delete window;
  }
}

TEST_F(PopupTest, EscapeInAnOpenMenuClosesOnlyTheMenuAndTheKeysChoose) {
  QQuickWindow* window = open({testing::site_question(1)});
  view::PromptView* view = popup::view_of(window);
  ASSERT_TRUE(wait_until([&] { return window->isActive(); }));

  click(window, "scope");
  ASSERT_TRUE(settle_until([&] { return view->menu_open(); }));
  sorvanel_fire::testing::press_key(display_, kEscape);
  ASSERT_TRUE(settle_until([&] { return !view->menu_open(); }));
  QTest::qWait(50);
  settle();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(view->leaving());
  EXPECT_EQ(popups_.windows().size(), 1u);

  // Down twice and Return: "Today".
  click(window, "duration");
  ASSERT_TRUE(settle_until([&] { return view->menu_open(); }));
  sorvanel_fire::testing::press_key(display_, kDown);
  sorvanel_fire::testing::press_key(display_, kDown);
  ASSERT_TRUE(settle_until([&] { return view->menu_highlight() == 1; }));
  sorvanel_fire::testing::press_key(display_, kReturn);
  ASSERT_TRUE(settle_until([&] { return !view->menu_open(); }));
  EXPECT_EQ(view->duration(), protocol::Duration::Today);
  // Up from none takes the last entry of the scope menu: any site.
  click(window, "scope");
  ASSERT_TRUE(settle_until([&] { return view->menu_open(); }));
  sorvanel_fire::testing::press_key(display_, kUp);
  sorvanel_fire::testing::press_key(display_, kReturn);
  ASSERT_TRUE(settle_until([&] { return !view->menu_open(); }));
  EXPECT_EQ(view->scope(), protocol::Scope::App);

  // A press on the card outside the open menu closes it and chooses nothing.
  click(window, "duration");
  ASSERT_TRUE(settle_until([&] { return view->menu_open(); }));
  click(window, "headline");
  ASSERT_TRUE(settle_until([&] { return !view->menu_open(); }));
  EXPECT_EQ(view->duration(), protocol::Duration::Today);
  EXPECT_TRUE(sent().empty());

  // With no menu open Escape dismisses the question.
  sorvanel_fire::testing::press_key(display_, kEscape);
  ASSERT_TRUE(settle_until([&] { return view->leaving(); }));
  EXPECT_EQ(sent(), std::vector<FromPrompt>{protocol::Dismiss{1}});
}

// The card is as high as the headline's real lines in the card's font.
TEST_F(PopupTest, TheCardFollowsTheHeadlinesWrappedLines) {
  struct Case {
    const char* name;
    const char* app;
    std::optional<std::string> host;
    std::string ip;
  };
  const Case cases[] = {
      {"short", "Safari", "www.example.com", "93.184.216.34"},
      {"ipv6", "Safari", std::nullopt, "2001:db8:85a3:1234:5678:8a2e:370:7334"},
      {"long-name", "Transmission Helper (Renderer)", "updates.cdn.example.com", "10.0.0.1"},
      {"cut", "A very long application name that goes on and on for quite a while", std::nullopt,
       "2001:db8:85a3:1234:5678:8a2e:370:7334"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Question question = testing::site_question(1);
    question.app_name = c.app;
    question.host = c.host;
    question.ip = c.ip;
    QQuickWindow* window = open({question});
    grab(window, QString("prompt-headline-%1-light").arg(c.name));
    QQuickItem* headline = item(window, "headline");
    ASSERT_NE(headline, nullptr);
    const QFont font = headline->property("font").value<QFont>();
    EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(view::kFontFamily));
    const int drawn = headline->property("lineCount").toInt();
    const int lines = std::min(view::kHeadlineMaxLines,
                               view::wrapped_lines(QString::fromStdString(view::headline(question)), view::headline_font(),
                                                   static_cast<qreal>(view::kHeadlineWidth)));
    EXPECT_EQ(drawn, lines);
    EXPECT_EQ(popup::view_of(window)->card_height(), view::card_height_for(question, drawn));
    // The menus sit below the headline, inside the card.
    QQuickItem* scope = item(window, "scope");
    ASSERT_NE(scope, nullptr);
    const qreal headline_bottom = headline->mapToScene(QPointF(0, headline->height())).y();
    EXPECT_GE(scope->mapToScene(QPointF(0, 0)).y(), headline_bottom + 10);
    delete window;
  }
}

TEST_F(PopupTest, TheCardsTextIsInInterAtItsSizes) {
  QQuickWindow* window = open({testing::site_question(1)});
  QQuickItem* pill = item(window, "allow-pill");
  ASSERT_NE(pill, nullptr);
  QQuickItem* label = pill->childItems().value(0);
  ASSERT_NE(label, nullptr);
  const QFont font = label->property("font").value<QFont>();
  EXPECT_EQ(QFontInfo(font).family(), "Inter");
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  // "Allow" as wide on the screen as its glyphs at 13.5 pixels.
  QRawFont raw = QRawFont::fromFont(font);
  raw.setPixelSize(13.5);
  qreal advance = 0;
  for (const QPointF& a : raw.advancesForGlyphIndexes(raw.glyphIndexesForString("Allow"))) advance += a.x();
  const QRectF drawn = label->mapRectToScene(QRectF(0, 0, label->implicitWidth(), label->implicitHeight()));
  EXPECT_NEAR(drawn.width(), advance, 0.4);  // 14 pixels unscaled would be 1.1 wider
  delete window;
}

TEST_F(PopupTest, ALongHeadlineIsCutAfterFourLines) {
  Question question = testing::site_question(1);
  question.app_name = std::string(60, 'w') + " " + std::string(60, 'x') + " " + std::string(60, 'y');
  QQuickWindow* window = open({question});
  grab(window, "prompt-long-headline-light");
  auto* headline = qobject_cast<QQuickItem*>(find_named(window->contentItem(), "headline"));
  ASSERT_NE(headline, nullptr);
  EXPECT_LE(headline->property("lineCount").toInt(), 4);
  EXPECT_LE(headline->height(), 4 * 21);
  EXPECT_EQ(popup::view_of(window)->card_height(), 286);
  // The menus stay inside the card, above the buttons.
  auto* scope = qobject_cast<QQuickItem*>(find_named(window->contentItem(), "scope"));
  ASSERT_NE(scope, nullptr);
  EXPECT_GT(scope->mapToScene(QPointF(0, 0)).y(), headline->mapToScene(QPointF(0, headline->height())).y());
}

TEST_F(PopupTest, ADismissalOnEscapeAndTheNextQuestionInTheSameWindow) {
  QQuickWindow* window = open({testing::site_question(1), testing::site_question(2)});
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_EQ(sent(), std::vector<FromPrompt>{protocol::Dismiss{1}});
  executor_.advance(200ms);
  view::PromptView* view = popup::view_of(window);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->question().id, 2u);
  EXPECT_EQ(popups_.windows().size(), 1u);
}

TEST_F(PopupTest, AClickWithin400msIsIgnored) {
  QQuickWindow* window = open({testing::site_question(1)});
  const int height = static_cast<int>(view::card_height_for(testing::site_question(1)));
  const QPoint allow(450 - 1 - 20 - 40, 170 + height - 1 - 20 - 17);
  QTest::mouseClick(window, Qt::LeftButton, {}, allow);
  EXPECT_TRUE(sent().empty());
  executor_.advance(400ms);
  QTest::mouseClick(window, Qt::LeftButton, {}, allow);
  EXPECT_EQ(sent(), (std::vector<FromPrompt>{protocol::Response{1, protocol::Verdict::Allow,
                                                                 protocol::Scope::Destination,
                                                                 protocol::Duration::Always}}));
  // After the leave the window closes: nothing is left to show.
  executor_.advance(200ms);
  EXPECT_TRUE(wait_until([&] { return popups_.windows().empty(); }));
}

TEST_F(PopupTest, TheDeadlineDismisses) {
  open({testing::site_question(1, 1500)});
  executor_.advance(1499ms);
  EXPECT_TRUE(sent().empty());
  executor_.advance(1ms);
  EXPECT_EQ(sent(), std::vector<FromPrompt>{protocol::Dismiss{1}});
  executor_.advance(200ms);
  EXPECT_TRUE(wait_until([&] { return popups_.windows().empty(); }));
}

TEST_F(PopupTest, AFloatingWindowOutOfTheTaskBarThatClicksOutsideTheCardFallThrough) {
  QQuickWindow* window = open({testing::site_question(1)});
  executor_.advance(20ms);
  const auto region = sorvanel_fire::x11::input_region(window);
  ASSERT_EQ(region.size(), 1u);
  EXPECT_EQ(region[0], QRect(144, 164, 313, 244 + 13));
  EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->flags().testFlag(Qt::Tool));
  const QStringList states = sorvanel_fire::x11::wm_states(window);
  EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_TASKBAR")) << states.join(' ').toStdString();
  EXPECT_TRUE(states.contains("_NET_WM_STATE_ABOVE")) << states.join(' ').toStdString();
}

TEST_F(PopupTest, TheLeavingPopupIsSparedByClose) {
  QQuickWindow* window = open({testing::site_question(1)});
  popup::view_of(window)->dismiss();
  popups_.close_all();
  QTest::qWait(20);
  EXPECT_EQ(popups_.windows().size(), 1u);
  executor_.advance(200ms);
  EXPECT_TRUE(wait_until([&] { return popups_.windows().empty(); }));
}

// The message loop with real popups; it polls in real time, every 50 ms.
TEST(MessageLoopTest, OpensOnAQuestionClosesOnAnEmptyQueueAndQuitsAtTheEnd) {
  QQuickWindow::setDefaultAlphaBuffer(true);
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.addImageProvider(QStringLiteral("prompt"), new view::ImageProvider);
  testing::ManualExecutor executor;
  popup::PopupWindows popups(engine, executor, [] { return Settings{}; });
  auto [question_sender, question_receiver] = sorvanel_core::Channel<protocol::ToPrompt>::open();
  auto [answer_sender, answer_receiver] = sorvanel_core::Channel<FromPrompt>::open();
  bool quit = false;
  app::MessageLoop loop(transport::TransportPair{std::move(question_receiver), std::move(answer_sender)}, popups,
                        [&] { quit = true; });
  loop.start();
  EXPECT_EQ(answer_receiver.try_recv(), FromPrompt{protocol::Ready{}});

  // An empty queue opens nothing; two queues that come together are both applied.
  (void)question_sender.send({});
  QTest::qWait(120);
  EXPECT_TRUE(popups.windows().empty());
  (void)question_sender.send({{testing::site_question(1)}});
  (void)question_sender.send({{testing::site_question(2), testing::site_question(3)}});
  ASSERT_TRUE(wait_until([&] { return popups.windows().size() == 1; }));
  EXPECT_EQ(loop.queue().queue().current_id(), 2u);
  executor.advance(1ms);  // the view's next draw
  EXPECT_EQ(popup::view_of(popups.windows().at(0))->question().id, 2u);

  (void)question_sender.send({});
  EXPECT_TRUE(wait_until([&] { return popups.windows().empty(); }));
  EXPECT_FALSE(quit);
  question_sender.release();
  EXPECT_TRUE(wait_until([&] { return quit; }));
  QTest::qWait(10);
}

}  // namespace
}  // namespace sorvanel_prompt
