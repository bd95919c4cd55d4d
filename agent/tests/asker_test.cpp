/*
 * Drives an Asker from flow to verdict without real time or a real popup. ask() hands it a flow
 * with the decider's decision, the asker starts a FakePrompt and sends it question lists, and
 * say() answers through a channel that a relay thread empties into the asker's inbox. Verdicts,
 * rule ids, usage and sent lists land in the fixture's fields, which the tests compare. make() has
 * to come before everything else, and say() needs a prompt that was started. Time moves only
 * through advance(), and what has fallen due then happens in the next end_pass().
 */
#include "agent/asker/asker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/sqlite/connection.h"
#include "core/store/db.h"
#include "core/tests/rule_fixtures.h"
#include "core/tests/temp_dir.h"

namespace sorvanel_agent::asker {
namespace {

namespace ev = sorvanel_core::event;
using namespace std::chrono_literals;
using sorvanel_core::rules::decider::FlowDecider;
using sorvanel_core::rules::set::Mode;
using sorvanel_core::rules::set::RuleSet;
using sorvanel_core::rules::store::RuleStore;
using sorvanel_core::rules::types::Action;
using sorvanel_core::rules::types::AppMatch;
using sorvanel_core::rules::types::DestMatch;
using sorvanel_core::testing::stored_rule;
using Outcome = PromptUsage::Outcome;

constexpr ev::Timestamp kNow{1'700'000'000'000};
// Its first two fields match the deny rule that make() sets up, and the folder K.app in its path
// is the key under which the icon test stores an icon.
const ev::AppKey kKnown{"K", "com.k", "/Applications/K.app/Contents/MacOS/K"};

// Kept outside FakePrompt because the asker owns and destroys the prompt, while the tests still
// read the log afterwards. Prompts started one after another write to the same log.
struct Prompts {
  std::vector<proto::ToPrompt> sent;
  int dropped = 0;
};

class FakePrompt final : public PromptLink {
 public:
  explicit FakePrompt(std::shared_ptr<Prompts> log) : log_(std::move(log)) {}
  // The count shows a test that the asker has let go of its prompt, which is how closing an idle
  // one becomes visible.
  ~FakePrompt() override { ++log_->dropped; }
  // Sending succeeds every time, so a prompt fails in these tests in two ways: its start fails, or
  // its output channel ends.
  std::expected<void, std::error_code> send(const proto::ToPrompt& message) override {
    log_->sent.push_back(message);
    return {};
  }

 private:
  // Shared ownership matters at teardown: the fixture's own pointer goes before asker_ does, and a
  // prompt still held by the asker counts itself in this log as it is destroyed.
  std::shared_ptr<Prompts> log_;
};

// An asker on a fake clock with a fake prompt; the test plays the prompt
// through its output channel.
class AskerTest : public ::testing::Test {
 protected:
  // Without a database the asker still gets the path db_, but nothing has been set up there, so
  // storing a rule fails. Tests that need several questions of one program close together pass
  // false for limit_prompts.
  void make(bool with_database = true, bool limit_prompts = true) {
    if (with_database) {
      auto store = sorvanel_core::store::db::Store::open(db_);
      ASSERT_TRUE(store) << store.error().message;
      ASSERT_TRUE(sorvanel_core::settings::save(
          db_, sorvanel_core::settings::SettingChange::limit_prompts(limit_prompts)));
      // The program is known to the rules, so its questions are about sites.
      auto editor = RuleStore::open(db_);
      ASSERT_TRUE(editor);
      ASSERT_TRUE(editor->set_mode(Mode::Ask));
      // The decider below gets the same rule and mode in memory. Both places must agree, because
      // after an answer the decider holds the rules of the database: the answer test counts this
      // rule among its three.
      ASSERT_TRUE(editor->save(
          stored_rule(0, AppMatch::signing("K", "com.k"), DestMatch::host("blocked.example"), Action::Deny)));
    }
    decider_ = std::make_shared<FlowDecider>(
        std::make_shared<const RuleSet>(
            RuleSet::build({{stored_rule(1, AppMatch::signing("K", "com.k"),
                                         DestMatch::host("blocked.example"), Action::Deny)},
                            {},
                            Mode::Ask})),
        sorvanel_core::names::Names{}, sorvanel_core::networks::LocalNetworks{});
    AskerDeps deps;
    deps.database = db_;
    deps.decider = decider_;
    // The last id byte is the number given to ask(), so a verdict reads as {1, Allow}. Both
    // vectors grow together: entry i of rule_ids_ belongs to entry i of verdicts_.
    deps.verdicts = [this](const ev::FlowUuid& id, Action a, std::optional<std::int64_t> rule) {
      verdicts_.emplace_back(id.bytes[15], a);
      rule_ids_.push_back(rule);
    };
    deps.track = [this](const PromptUsage& u) { usage_.push_back(u); };
    deps.start_prompt = [this]() -> std::expected<StartedPrompt, PromptStartError> {
      // Counted before the failure check, so that failed attempts show up in starts_ too.
      ++starts_;
      if (start_fails_)
        return std::unexpected(PromptStartError{"/nowhere/sorvanel-prompt", "No such file or directory"});
      // Every successful start opens its own channel. The asker reads one end, and the test keeps
      // the other to speak as the prompt; emplace drops the sender of an earlier start.
      auto [tx, rx] = sorvanel_prompt::client::MessageChannel::open();
      prompt_out_.emplace(std::move(tx));
      return StartedPrompt{std::make_unique<FakePrompt>(prompts_), std::move(rx)};
    };
    deps.now = [this] { return now_; };
    deps.monotonic = [this] { return mono_; };
    deps.onboarding_finished = [] { return std::optional<ev::Timestamp>{}; };
    // The added byte marks an icon that went through this function: a stored 01 02 arrives as 01
    // 02 ff, while a site icon stays as stored.
    deps.shape_app_icon = [](std::span<const std::uint8_t> png) {
      proto::Bytes shaped(png.begin(), png.end());
      shaped.push_back(0xff);
      return std::optional<proto::Bytes>(std::move(shaped));
    };
    auto [tx, rx] = Inbox::open();
    asker_ = std::make_unique<Asker>(std::move(deps), std::move(tx), std::move(rx));
  }

  // Moves the wall clock and the monotonic clock by the same amount but does not run the asker. A
  // timer that falls due is noticed at the next end_pass(), which ask() and relayed() call
  // themselves.
  void advance(std::chrono::milliseconds d) {
    mono_ += d;
    now_ = ev::Timestamp{now_.ms + d.count()};
  }
  // A flow of the known program to `host`, handed over as the decision path does.
  void ask(std::uint8_t n, const std::string& host, const ev::AppKey& app = kKnown) {
    ev::NewFlow f{};
    f.protocol = sorvanel_core::rules::types::Protocol::tcp();
    f.id.bytes[15] = n;
    f.app = app;
    f.host = host;
    f.port = 443;
    f.time = now_;
    // The decision is taken first and travels with the flow, so the asker sees both together.
    asker_->handle(message::Ask{f, decider_->flow_new(f, false)});
    asker_->end_pass();
  }
  // Waits for the relay thread to forward the next message, and handles it.
  void relayed() {
    // The relay is a real thread, so this deadline uses the real clock and not mono_. The 10 s are
    // spent only when no message comes.
    auto m = asker_->inbox().recv_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(m);
    asker_->handle(std::move(*m));
    asker_->end_pass();
  }
  void say(proto::FromPrompt message) {
    ASSERT_TRUE(prompt_out_);
    ASSERT_TRUE(prompt_out_->send(std::move(message)));
    relayed();
  }
  // The prompt program ends by itself.
  void prompt_quits() {
    // Destroying the sender ends the channel. The relay thread reports that as a message of its
    // own, which relayed() then handles.
    prompt_out_.reset();
    relayed();
  }
  // The number of flows in each question of the newest list: {2} is one question holding two
  // flows, {1, 1, 1} is three questions. At least one list must have been sent, since back() on an
  // empty vector is undefined.
  std::vector<std::size_t> last_list() const {
    std::vector<std::size_t> flows;
    for (const auto& q : prompts_->sent.back().questions) flows.push_back(q.flows);
    return flows;
  }
  using Verdicts = std::vector<std::pair<int, Action>>;

  sorvanel_core::testing::TempDir dir_;
  std::filesystem::path db_ = dir_ / "sorvanel.db";
  std::shared_ptr<FlowDecider> decider_;
  std::unique_ptr<Asker> asker_;
  ev::Timestamp now_ = kNow;
  Monotonic::time_point mono_ = Monotonic::time_point(1h);
  Verdicts verdicts_;
  // The rule id each verdict carried.
  std::vector<std::optional<std::int64_t>> rule_ids_;
  std::vector<PromptUsage> usage_;
  std::shared_ptr<Prompts> prompts_ = std::make_shared<Prompts>();
  // Declared after asker_, so it is destroyed before it: the channel has ended by the time the
  // asker is torn down.
  std::optional<sorvanel_prompt::client::MessageChannel::Sender> prompt_out_;
  int starts_ = 0;
  bool start_fails_ = false;
};

TEST_F(AskerTest, ThePromptGetsTheListOnceReadyAndAgainOnEveryChange) {
  ASSERT_NO_FATAL_FAILURE(make());
  ask(1, "www.example.com");
  EXPECT_EQ(starts_, 1);
  // The prompt is started at once, but the list is held back until it says Ready.
  EXPECT_TRUE(prompts_->sent.empty());
  say(proto::Ready{});
  ASSERT_EQ(prompts_->sent.size(), 1u);
  EXPECT_EQ(last_list(), (std::vector<std::size_t>{1}));
  // Joins the open question instead of starting a second one, so the new list still has one entry,
  // now with two flows.
  ask(2, "api.example.com");
  ASSERT_EQ(prompts_->sent.size(), 2u);
  EXPECT_EQ(last_list(), (std::vector<std::size_t>{2}));
  // The question runs out 28 s after it came; the loop wakes for it.
  EXPECT_EQ(asker_->wait_time(), 28'000ms);
  advance(28'000ms);
  asker_->end_pass();
  EXPECT_EQ(verdicts_, (Verdicts{{1, Action::Allow}, {2, Action::Allow}}));
  // Usage is counted by question, not by flow: two verdicts, one Expired.
  EXPECT_EQ(usage_, (std::vector<PromptUsage>{{Outcome::Expired, std::nullopt, std::nullopt}}));
  EXPECT_TRUE(prompts_->sent.back().questions.empty());
}

TEST_F(AskerTest, QuestionsGoWithTheLinkTheirFlowsCameOver) {
  ASSERT_NO_FATAL_FAILURE(make());
  ask(1, "www.example.com");
  say(proto::Ready{});
  ask(2, "api.example.com");
  EXPECT_EQ(last_list(), (std::vector<std::size_t>{2}));
  const std::size_t lists = prompts_->sent.size();
  asker_->handle(message::LinkLost{});
  asker_->end_pass();
  EXPECT_TRUE(asker_->questions().questions.empty());
  ASSERT_EQ(prompts_->sent.size(), lists + 1);
  EXPECT_TRUE(prompts_->sent.back().questions.empty());
  EXPECT_TRUE(verdicts_.empty());  // the flows are gone: nobody to tell
  EXPECT_EQ(usage_, (std::vector<PromptUsage>{{Outcome::Expired, std::nullopt, std::nullopt}}));
  // A flow of the next link starts a question of its own (once the site
  // questions of the program are far enough apart).
  advance(600'000ms);
  ask(3, "www.example.com");
  // No second Ready was said, so this list went to the prompt that was already running; losing the
  // link does not end it.
  EXPECT_EQ(last_list(), (std::vector<std::size_t>{1}));
  ASSERT_EQ(asker_->questions().questions.size(), 1u);
  EXPECT_EQ(asker_->questions().questions.front().flows.front().flow.bytes[15], 3);
}

TEST_F(AskerTest, AnAnswerStoresItsRuleAndRechecksTheOtherQuestions) {
  ASSERT_NO_FATAL_FAILURE(make(true, false));
  ask(1, "www.example.com");
  ask(2, "other.example");
  ask(3, "third.example");
  say(proto::Ready{});
  EXPECT_EQ(last_list(), (std::vector<std::size_t>{1, 1, 1}));
  // The ids are copied before any answer, because an answered question leaves the list and would
  // shift the positions of the rest.
  const auto ids = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& q : asker_->questions().questions) out.push_back(q.id);
    return out;
  }();
  // Ask: a rule, no verdict.
  say(proto::Response{ids[2], proto::Verdict::Ask, proto::Scope::Destination, proto::Duration::Always});
  EXPECT_TRUE(verdicts_.empty());
  say(proto::Response{ids[0], proto::Verdict::Allow, proto::Scope::App, proto::Duration::Today});
  // The program's rule allows the other flow that waited for the same
  // program; the site's own ask rule keeps the third.
  EXPECT_EQ(verdicts_, (Verdicts{{1, Action::Allow}, {2, Action::Allow}}));
  EXPECT_EQ(usage_.back(), (PromptUsage{Outcome::Allow, proto::Duration::Today, proto::Scope::App}));
  EXPECT_EQ(last_list(), (std::vector<std::size_t>{1}));
  EXPECT_EQ(prompts_->sent.back().questions[0].reason, "A rule asks about this connection");
  auto store = RuleStore::open(db_);
  ASSERT_TRUE(store);
  auto loaded = store->load();
  ASSERT_TRUE(loaded);
  // The deny rule from make(), the ask rule for third.example and the program's allow rule, which
  // was saved last and is therefore at the back.
  ASSERT_EQ(loaded->rules.size(), 3u);
  EXPECT_EQ(loaded->rules.back().action, Action::Allow);
  EXPECT_TRUE(loaded->rules.back().expires_ms.has_value());
  EXPECT_EQ(decider_->rules()->stored().size(), 3u);
  // The answered flow's verdict names the rule its answer became, and so
  // does that of the other question's flow the rule decided; also when
  // the flow is asked about again (its name came late).
  const std::optional<std::int64_t> rule = loaded->rules.back().id.id;
  EXPECT_EQ(rule_ids_, (std::vector<std::optional<std::int64_t>>{rule, rule}));
  // The stored rule settles this flow, so its verdict comes at once without a new answer.
  ask(1, "www.example.com");
  EXPECT_EQ(verdicts_.back(), (std::pair<int, Action>{1, Action::Allow}));
  EXPECT_EQ(rule_ids_.back(), rule);
}

TEST_F(AskerTest, ARuleThatCannotBeSavedStillLetsTheVerdictsOut) {
  ASSERT_NO_FATAL_FAILURE(make(false));
  ask(1, "www.example.com");
  say(proto::Ready{});
  ::testing::internal::CaptureStderr();
  say(proto::Response{1, proto::Verdict::Deny, proto::Scope::Destination, proto::Duration::Always});
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("Saving the rule for an answer failed: "));
  // The answer still reaches the flow, but with no rule id, since no rule was stored that it could
  // name.
  EXPECT_EQ(verdicts_, (Verdicts{{1, Action::Deny}}));
  EXPECT_EQ(rule_ids_, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

TEST_F(AskerTest, AFailingPromptIsRetriedThenFlowsAreLetThrough) {
  ASSERT_NO_FATAL_FAILURE(make(true, false));
  start_fails_ = true;
  ::testing::internal::CaptureStderr();
  ask(1, "www.example.com");
  EXPECT_EQ(starts_, 1);
  // The wait doubles from one failure to the next: 500 ms after the first, 1,000 ms after the
  // second. The third failure, 1.5 s after the first, ends the retries.
  EXPECT_EQ(asker_->wait_time(), 500ms);
  advance(499ms);
  asker_->end_pass();
  EXPECT_EQ(starts_, 1);
  advance(1ms);
  asker_->end_pass();
  EXPECT_EQ(starts_, 2);
  EXPECT_EQ(asker_->wait_time(), 1'000ms);
  advance(1'000ms);
  asker_->end_pass();
  EXPECT_EQ(starts_, 3);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Starting /nowhere/sorvanel-prompt failed: No such file or directory\n"),
            std::string::npos);
  EXPECT_TRUE(errors.ends_with("The popup keeps failing: connections are let through for a while\n"));
  // For 60 s every pending flow goes ahead without a prompt.
  asker_->end_pass();
  EXPECT_EQ(verdicts_, (Verdicts{{1, Action::Allow}}));
  // Counted from the third failure: at 59,999 ms flows still pass without a start, and 1 ms later
  // the pause is over.
  advance(59'999ms);
  ask(2, "late.example");
  EXPECT_EQ(verdicts_.back(), (std::pair<int, Action>{2, Action::Allow}));
  EXPECT_EQ(starts_, 3);
  // Then a new start at once.
  advance(1ms);
  start_fails_ = false;
  ask(3, "www.example.com");
  EXPECT_EQ(starts_, 4);
  // Four starts but generation 1: a start that failed does not use up a generation.
  EXPECT_EQ(asker_->generation(), 1u);
}

TEST_F(AskerTest, FailuresOutsideTheWindowCountFromOne) {
  ASSERT_NO_FATAL_FAILURE(make(true, false));
  ask(1, "www.example.com");
  say(proto::Ready{});
  prompt_quits();
  EXPECT_FALSE(asker_->has_prompt());
  EXPECT_EQ(asker_->wait_time(), 500ms);
  advance(500ms);
  asker_->end_pass();
  EXPECT_EQ(starts_, 2);
  EXPECT_EQ(asker_->generation(), 2u);
  // A message of the earlier process changes nothing.
  asker_->handle(message::Prompt{
      1, proto::Response{1, proto::Verdict::Allow, proto::Scope::App, proto::Duration::Always}});
  // The message carries generation 1 while generation 2 is running. Without that check, this late
  // answer would have allowed the waiting flow 1.
  EXPECT_TRUE(verdicts_.empty());
  // 31 s after the first failure (its question has run out by then).
  advance(30'500ms);
  ask(2, "other.example");
  EXPECT_EQ(asker_->questions().questions.size(), 1u);
  prompt_quits();
  // The wait is back at 500 ms. Had the failure 31 s ago still counted, this would be the second
  // in a row and the wait 1,000 ms, as in the test above.
  EXPECT_EQ(asker_->wait_time(), 500ms);
}

TEST_F(AskerTest, AnIdlePromptIsClosedAfterAMinute) {
  ASSERT_NO_FATAL_FAILURE(make(true, false));
  ask(1, "www.example.com");
  say(proto::Ready{});
  say(proto::Dismiss{1});
  EXPECT_EQ(verdicts_, (Verdicts{{1, Action::Allow}}));
  EXPECT_EQ(usage_, (std::vector<PromptUsage>{{Outcome::Dismissed, std::nullopt, std::nullopt}}));
  EXPECT_TRUE(prompts_->sent.back().questions.empty());
  EXPECT_EQ(asker_->wait_time(), 60'000ms);
  advance(59'999ms);
  asker_->end_pass();
  EXPECT_TRUE(asker_->has_prompt());
  advance(1ms);
  asker_->end_pass();
  EXPECT_FALSE(asker_->has_prompt());
  // The asker itself let go of the prompt; the test's end of the channel is still open until
  // prompt_quits().
  EXPECT_EQ(prompts_->dropped, 1);
  // The prompt's own end after the close is no failure; a later question
  // starts the next generation at once.
  prompt_quits();
  advance(400'000ms);
  ask(2, "www.example.com");
  EXPECT_EQ(starts_, 2);
  EXPECT_EQ(asker_->generation(), 2u);
}

TEST_F(AskerTest, QuestionsShowStoredIconsAndTheProgramsSites) {
  ASSERT_NO_FATAL_FAILURE(make());
  {
    // Opened without the create flag, so it fails unless make() has already made the file. The
    // block closes this connection before the asker looks anything up.
    auto conn = sorvanel_core::sqlite::Connection::open(db_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO apps (id, team_id, signing_id, path)"
        " VALUES (7, 'N', 'com.n', '/Applications/N.app/Contents/MacOS/N');"
        "INSERT INTO hosts (id, name, domain) VALUES (1, 'www.example.com', 'example.com');"
        "INSERT INTO flows (app_id, host_id, port, protocol, direction, started_ms, host_source)"
        " VALUES (7, 1, 443, 6, 2, 1000, 'observed');"
        "INSERT INTO icons (bundle, png, fetched_ms) VALUES ('/Applications/N.app', X'0102', 1);"
        "INSERT INTO web_icons (key, png, fetched_ms) VALUES ('example.com', X'03', 1);"));
  }
  // No rule names this program, so the question is about the program itself and lists the sites it
  // has reached. The icon is stored under /Applications/N.app, the part of this path before
  // /Contents.
  const ev::AppKey program{"N", "com.n", "/Applications/N.app/Contents/MacOS/N"};
  ask(1, "api.example.com", program);
  say(proto::Ready{});
  ASSERT_EQ(prompts_->sent.back().questions.size(), 1u);
  const proto::Question& q = prompts_->sent.back().questions[0];
  EXPECT_EQ(q.app_icon, (proto::Bytes{1, 2, 0xff}));
  EXPECT_EQ(q.host_icon, (proto::Bytes{3}));
  const proto::Kind sites = proto::AppKind{{{"example.com", proto::Bytes{3}}}};
  EXPECT_EQ(q.kind, sites);
}

TEST_F(AskerTest, AMissingProgramIconIsLookedUpAgainAfterAMinute) {
  ASSERT_NO_FATAL_FAILURE(make(true, /*limit_prompts=*/false));
  auto icons = [&] {
    std::vector<std::optional<proto::Bytes>> out;
    for (const auto& q : prompts_->sent.back().questions) out.push_back(q.app_icon);
    return out;
  };
  ask(1, "www.example.com");
  say(proto::Ready{});
  ASSERT_EQ(icons().size(), 1u);
  EXPECT_EQ(icons()[0], std::nullopt);
  // The collector stores the icon later.
  {
    auto conn = sorvanel_core::sqlite::Connection::open(db_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO icons (bundle, png, fetched_ms) VALUES ('/Applications/K.app', X'0102', 1)"));
  }
  // Each new question comes after the one before ran out.
  auto later = [&](std::chrono::milliseconds d) {
    advance(d);
    asker_->end_pass();
  };
  // Longer than the 28 s a question lasts, so the first one is gone and the list holds just the
  // new one. The miss from the start is reused although the icon is stored by now.
  later(30s);
  ask(2, "api.example.org");
  ASSERT_EQ(icons().size(), 1u);
  EXPECT_EQ(icons()[0], std::nullopt);
  later(29s);
  ask(3, "cdn.example.net");
  ASSERT_EQ(icons().size(), 1u);
  EXPECT_EQ(icons()[0], std::nullopt);  // the miss is 59 s old
  // The miss is now 60 s old and is looked up again. It still counts from the first lookup:
  // reusing it at 30 s and 59 s did not renew it.
  later(1s);
  ask(4, "img.example.net");
  ASSERT_FALSE(icons().empty());
  // The question from 1 s ago is still open beside the new one. It was first sent without an icon
  // and has one now, so icons are filled in for the whole list, not just for new questions.
  for (const auto& icon : icons()) EXPECT_EQ(icon, (proto::Bytes{1, 2, 0xff}));
}

}  // namespace
}  // namespace sorvanel_agent::asker
