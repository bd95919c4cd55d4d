/*
 * Drives the prompt's view on a fake window and checks what it shows, what it sends and what it
 * asks of that window. The fixture puts questions into a queue, lets the window record its calls
 * in a log, and keeps the receiving end of the answer channel. Time moves only when a test
 * advances the manual executor, so the click guard, the deadlines and the 200 ms leave can be
 * checked to the millisecond. A replaced queue reaches the view on the next advance, which is why
 * each replace is followed by a short step before the view is looked at.
 */
#include "prompt/view.h"

#include <gtest/gtest.h>

#include "prompt/tests/fakes.h"

namespace sorvanel_prompt::view {
namespace {

using namespace std::chrono_literals;
using protocol::Dismiss;
using protocol::FromPrompt;
using protocol::Question;
using protocol::Response;
using protocol::Verdict;
using testing::app_question;
using testing::ManualExecutor;
using testing::site_question;

class PromptViewTest : public ::testing::Test {
 protected:
  // Opens the view on a queue of `questions`.
  PromptView& open(std::vector<Question> questions, bool flame = true) {
    // The queue is filled before the view is made, as the view shows the current question from the
    // start.
    queue_.queue().replace(std::move(questions));
    view_ = std::make_unique<PromptView>(queue_, sender_, flame, std::make_unique<testing::FakeWindow>(log_),
                                         executor_);
    return *view_;
  }

  // Unlike open(), this notifies, which is how a view that already exists learns of the change.
  void replace(std::vector<Question> questions) {
    queue_.queue().replace(std::move(questions));
    queue_.notify();
  }

  // The messages sent so far.
  std::vector<FromPrompt> sent() {
    // Takes the messages out of the channel, so a second call returns only what was sent in
    // between.
    std::vector<FromPrompt> all;
    while (auto m = receiver_.try_recv()) all.push_back(*m);
    return all;
  }

  ManualExecutor executor_;
  testing::WindowLog log_;
  queue::QueueHandle queue_;
  std::pair<transport::AnswerSender, transport::AnswerReceiver> channel_ =
      sorvanel_core::Channel<FromPrompt>::open();
  // Both are references into channel_ and must be declared after it.
  transport::AnswerSender& sender_ = channel_.first;
  transport::AnswerReceiver& receiver_ = channel_.second;
  // Declared last and so destroyed first, while the executor, log, queue and channel it was given
  // still exist.
  std::unique_ptr<PromptView> view_;
};

TEST_F(PromptViewTest, ShowsTheCurrentQuestionAndArrives) {
  PromptView& view = open({site_question(4), site_question(5)});
  EXPECT_EQ(view.question().id, 4u);
  EXPECT_EQ(view.headline(), "Safari wants to connect to example.com");
  EXPECT_EQ(view.card_height(), 244);
  EXPECT_EQ(view.scope(), protocol::Scope::Destination);
  EXPECT_EQ(view.duration(), protocol::Duration::Always);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"arrive 292"});
  EXPECT_EQ(log_.attaches, 1);
  EXPECT_FLOAT_EQ(log_.intensities.at(0), 1.0f);  // elevated
  EXPECT_TRUE(view.countdown_visible());
  EXPECT_DOUBLE_EQ(view.countdown_fraction(), 1.0);
  EXPECT_EQ(view.details()->rowCount(), 4);  // Why, Host, Address, App
  executor_.advance(20ms);
  EXPECT_EQ(log_.followed_height, 244.0f);
}

TEST_F(PromptViewTest, ClicksWithin400msAreIgnoredButEscapeIsNot) {
  PromptView& view = open({site_question(1), site_question(2)});
  // One millisecond short of the guard: the click is dropped, not kept for later. The next step
  // reaches 400 ms, and clicks count.
  executor_.advance(399ms);
  view.answerRight();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(view.leaving());
  executor_.advance(1ms);
  view.once();
  view.answerLeft();
  EXPECT_EQ(sent(), (std::vector<FromPrompt>{Response{1, Verdict::Deny, protocol::Scope::Destination,
                                                      protocol::Duration::Once}}));
  EXPECT_TRUE(view.leaving());
  // While leaving nothing more is sent.
  view.answerRight();
  view.dismiss();
  EXPECT_TRUE(sent().empty());

  // 200 ms later the next question arrives in the same window, with a fresh
  // guard: Escape goes through at once.
  executor_.advance(200ms);
  EXPECT_FALSE(view.leaving());
  EXPECT_EQ(view.question().id, 2u);
  // The choice of "once" belonged to question 1; the next question starts from the default again.
  EXPECT_EQ(view.duration(), protocol::Duration::Always);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"arrive 292", "leave 292", "reset", "arrive 292"}));
  // No time has passed since question 2 arrived, so a click would still be ignored here.
  view.dismiss();
  EXPECT_EQ(sent(), std::vector<FromPrompt>{Dismiss{2}});
  executor_.advance(200ms);
  EXPECT_EQ(log_.calls.back(), "remove");
  EXPECT_FALSE(queue_.queue().current());
}

TEST_F(PromptViewTest, TheDeadlineDismissesTheQuestionOnShowOnly) {
  PromptView& view = open({site_question(1, 1000), site_question(2, 3000)});
  // The first question is withdrawn before its deadline; the second shows in
  // place with its own deadline, counted from its appearance.
  executor_.advance(500ms);
  replace({site_question(2, 3000)});
  executor_.advance(1ms);
  EXPECT_EQ(view.question().id, 2u);
  // This passes the 1000 ms at which question 1 would have run out; a deadline left over from it
  // would dismiss question 2 now.
  executor_.advance(1000ms);
  EXPECT_TRUE(sent().empty());
  // The clock stands at 500 + 1 + 1000 + 1998 = 3499 ms. Question 2 came at 500 ms with 3000 ms to
  // live, so the next millisecond, 3500, is its deadline.
  executor_.advance(1998ms);
  EXPECT_TRUE(sent().empty());
  executor_.advance(1ms);
  EXPECT_EQ(sent(), std::vector<FromPrompt>{Dismiss{2}});
  EXPECT_TRUE(view.leaving());
}

TEST_F(PromptViewTest, NoDeadlineWithoutRemainingTime) {
  // A remaining time of 0 means no deadline, not one that has already passed.
  PromptView& view = open({site_question(1, 0)});
  EXPECT_FALSE(view.countdown_visible());
  executor_.advance(10min);
  EXPECT_TRUE(sent().empty());
}

TEST_F(PromptViewTest, ARepeatedQueueKeepsTheChoicesAndTakesTheCounts) {
  PromptView& view = open({app_question(1, {"a.com"})});
  EXPECT_EQ(view.scope(), protocol::Scope::App);
  EXPECT_EQ(view.scope_label(), "Any site");
  view.today();
  // The same id makes this a repeat of the question on show, not a new one.
  Question again = app_question(1, {"a.com"});
  again.similar = 3;
  again.flows = 5;
  executor_.advance(10s);
  replace({again});
  executor_.advance(1ms);
  EXPECT_EQ(view.duration(), protocol::Duration::Today);
  EXPECT_EQ(view.scope_label(), "Any site (3)");
  EXPECT_EQ(view.question().flows, 5u);
  // The running deadline was kept: it falls 30 s after the first showing.
  executor_.advance(19998ms);
  EXPECT_TRUE(sent().empty());
  executor_.advance(2ms);
  EXPECT_EQ(sent(), std::vector<FromPrompt>{Dismiss{1}});
}

TEST_F(PromptViewTest, TheFlameIsAttachedAnewOnlyWhenRiskOrHeightChange) {
  // Has the height of the other site questions, so the risk alone has to cause the second attach.
  Question low = site_question(2);
  low.risk = protocol::Risk::Low;
  open({site_question(1)});
  EXPECT_EQ(log_.attaches, 1);
  replace({site_question(3)});  // same risk, same height
  executor_.advance(1ms);
  EXPECT_EQ(log_.attaches, 1);
  replace({low});
  executor_.advance(1ms);
  EXPECT_EQ(log_.attaches, 2);
  EXPECT_FLOAT_EQ(log_.intensities.back(), 0.6f);
  replace({app_question(4, {"a.com", "b.com"})});  // another height
  executor_.advance(1ms);
  EXPECT_EQ(log_.attaches, 3);
}

TEST_F(PromptViewTest, WithoutTheFlameNoneIsAttachedAndTheRimIsFlat) {
  PromptView& view = open({site_question(1)}, false);
  // Even a question of another height, which would attach the flame anew, must not bring one in.
  replace({app_question(2)});
  executor_.advance(1ms);
  EXPECT_EQ(log_.attaches, 0);
  const auto colours = view.palette();
  EXPECT_EQ(colours.at(0), colours.at(7));
  EXPECT_EQ(colours.at(1), colours.at(7));
  EXPECT_EQ(colours.at(8).value<QColor>().alpha(), 0);
}

TEST_F(PromptViewTest, AppQuestionAnswersCarryTheAppScope) {
  PromptView& view = open({app_question(1)});
  EXPECT_FALSE(view.site_question());
  EXPECT_EQ(view.left_label(), "Ask per Site");
  EXPECT_EQ(view.card_height(), 216);
  executor_.advance(400ms);
  // The left button depends on the kind of question: it answers Ask here, but Deny for a site
  // question.
  view.answerLeft();
  EXPECT_EQ(sent(), (std::vector<FromPrompt>{Response{1, Verdict::Ask, protocol::Scope::App,
                                                      protocol::Duration::Always}}));
}

TEST_F(PromptViewTest, HoverAmountsEaseWhileThePointerRests) {
  PromptView& view = open({site_question(1, 0)});
  view.setAllowHovered(true);
  executor_.advance(16ms);
  const double early = view.allow_hover_amount();
  EXPECT_GT(early, 0);
  EXPECT_LT(early, 1);
  executor_.advance(1s);
  // Compared exactly: the easing has to land on 1, not just come close to it.
  EXPECT_EQ(view.allow_hover_amount(), 1.0);
  EXPECT_EQ(view.deny_hover_amount(), 0.0);
}

TEST_F(PromptViewTest, ThePaletteFollowsTheWindowsAppearance) {
  PromptView& view = open({site_question(1)});
  // A copy taken before the change, to show later that the colour really differs.
  const QColor light = view.palette().at(6).value<QColor>();
  log_.appearance = queue::Appearance::VibrantDark;
  // The appearance was changed behind the view's back, so the test asks for the draw itself.
  view.request_draw();
  executor_.advance(1ms);
  EXPECT_EQ(view.palette().at(6).value<QColor>(), to_qcolor(queue::prompt_palette(queue::Appearance::Dark).surface));
  EXPECT_NE(view.palette().at(6).value<QColor>(), light);
}

TEST_F(PromptViewTest, WithoutAHostTheAddressStandsIn) {
  Question q = site_question(1);
  q.host.reset();
  q.ip = "2001:db8::1";
  PromptView& view = open({q});
  EXPECT_EQ(view.headline(), "Safari wants to connect to 2001:db8::1");
  // The badge takes the first character of the address.
  EXPECT_EQ(view.host_badge_text(), "2");
  EXPECT_EQ(view.host_image(), "");
  EXPECT_EQ(view.details()->rows().at(1).value("value"), "2001:db8::1");
}

TEST_F(PromptViewTest, ALostWriterDoesNotStopTheView) {
  PromptView& view = open({site_question(1)});
  { auto gone = std::move(receiver_); }
  // The send fails because the receiver is gone, yet the card must leave as usual.
  view.dismiss();
  EXPECT_TRUE(view.leaving());
}

TEST_F(PromptViewTest, AMenuChoiceReachesTheAnswer) {
  PromptView& view = open({site_question(1)});
  // The menu needs no such wait; it is for answerRight() at the end, which falls under the click
  // guard.
  executor_.advance(400ms);
  view.openDurationMenu(200, 300);
  ASSERT_TRUE(view.menu_open());
  // Three entries, in the order "One time", "Today" and "Always", with padding above and below.
  EXPECT_EQ(view.menu_box(), QRectF(200, 300, kMenuWidth, 2 * kMenuPadding + 3 * kMenuEntryHeight));
  // The open menu takes clicks at once.
  ASSERT_TRUE(log_.followed_menu.has_value());
  EXPECT_EQ(log_.followed_menu->y, 300);
  EXPECT_TRUE(view.menu_entries().at(2).toMap().value("checked").toBool());  // "Always"
  // The pointer over "Today", then a click on it.
  const double today = 300 + kMenuPadding + 1.5 * kMenuEntryHeight;
  view.menuPointer(210, today);
  EXPECT_EQ(view.menu_highlight(), 1);
  view.menuClick(210, today);
  EXPECT_FALSE(view.menu_open());
  // The window must forget the menu's box too, or it would go on taking clicks where no menu is.
  EXPECT_FALSE(log_.followed_menu.has_value());
  EXPECT_EQ(view.duration(), protocol::Duration::Today);
  view.answerRight();
  EXPECT_EQ(sent(), (std::vector<FromPrompt>{Response{1, Verdict::Allow, protocol::Scope::Destination,
                                                      protocol::Duration::Today}}));
}

TEST_F(PromptViewTest, EscapeInAnOpenMenuClosesOnlyTheMenu) {
  PromptView& view = open({site_question(1)});
  view.openScopeMenu(200, 340);
  view.menuDown();
  // Moving the highlight chooses nothing, so the scope below is still the one from the start.
  view.menuDown();
  view.escape();
  EXPECT_FALSE(view.menu_open());
  EXPECT_EQ(view.scope(), protocol::Scope::Destination);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(view.leaving());
  // With no menu open Escape dismisses.
  view.escape();
  EXPECT_EQ(sent(), std::vector<FromPrompt>{Dismiss{1}});
}

TEST_F(PromptViewTest, ArrowsAndReturnChooseAMenuEntry) {
  PromptView& view = open({site_question(1)});
  view.openScopeMenu(200, 340);
  view.menuUp();  // from none: the last entry, "Any site"
  view.menuReturn();
  EXPECT_FALSE(view.menu_open());
  EXPECT_EQ(view.scope(), protocol::Scope::App);
  // The keys do nothing while no menu is open.
  view.menuUp();
  view.menuReturn();
  // Still the earlier choice: with the menu closed there is no highlighted entry for Return to
  // take.
  EXPECT_EQ(view.scope(), protocol::Scope::App);
  EXPECT_TRUE(sent().empty());
}

TEST_F(PromptViewTest, TheMenuClosesWhenTheQuestionGoes) {
  // Only question 1 has the short deadline; question 2 is there to follow it in the same window.
  PromptView& view = open({site_question(1, 1000), site_question(2)});
  view.openDurationMenu(330, 340);
  // The deadline: the card leaves and its menu goes with it.
  executor_.advance(1000ms);
  EXPECT_TRUE(view.leaving());
  EXPECT_FALSE(view.menu_open());
  EXPECT_FALSE(log_.followed_menu.has_value());
  view.openDurationMenu(330, 340);  // no menu on a leaving card
  EXPECT_FALSE(view.menu_open());
  executor_.advance(200ms);
  // Another question shown in place closes an open menu.
  view.openScopeMenu(200, 340);
  // Question 2 is withdrawn under its open menu. A menu left open would apply a choice made for it
  // to question 3.
  replace({site_question(3)});
  executor_.advance(1ms);
  EXPECT_EQ(view.question().id, 3u);
  EXPECT_FALSE(view.menu_open());
  // An app question has no menus.
  replace({app_question(4)});
  executor_.advance(1ms);
  view.openScopeMenu(200, 340);
  EXPECT_FALSE(view.menu_open());
}

}  // namespace
}  // namespace sorvanel_prompt::view
