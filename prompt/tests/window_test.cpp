// The popup on a private X server: what it draws, how it follows the queue,
// its deadline, its click guard and its input region. The view's clock is a
// manual one; only the window transitions run in real time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <cmath>

#include "fire/x11.h"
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

template <typename Done>
bool wait_until(Done done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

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
    const QString folder = QStringLiteral(SORVANEL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    image.save(folder + "/" + name + ".png");
    return image;
  }

  std::vector<FromPrompt> sent() {
    std::vector<FromPrompt> all;
    while (auto m = answers_.second.try_recv()) all.push_back(*m);
    return all;
  }

  testing::ManualExecutor executor_;
  Settings settings_;
  QQmlEngine engine_;
  popup::PopupWindows popups_{engine_, executor_, [this] { return settings_; }};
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
      }
      delete window;
    }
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
