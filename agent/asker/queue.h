// Where flows that the rules ask about wait for the user: the questions
// (one per program and site, or one per program that no rule is about
// yet), the rate limit on new questions, answers given "once" that are
// remembered for a few seconds, and the records the prompt shows.
//
// The queue does no input or output. Every operation gives the effects its
// owner (the asker thread) carries out in order: late verdicts, rules to
// store, usage events. It belongs to that one thread and has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/event.h"
#include "core/rules/decider.h"
#include "core/rules/types.h"
#include "prompt/protocol.h"

namespace sorvanel_agent::asker::queue {

using sorvanel_core::event::AppKey;
using sorvanel_core::event::FlowUuid;
using sorvanel_core::event::Timestamp;
using sorvanel_core::rules::decider::Asked;
using sorvanel_core::rules::types::Action;
using sorvanel_core::rules::types::AppMatch;
using sorvanel_core::rules::types::Rule;
namespace proto = sorvanel_prompt::protocol;

// A flow still paused this long after it reached the queue is allowed (the
// extension itself blocks it after 30 s).
inline constexpr std::int64_t kQuestionDeadlineMs = 28'000;
inline constexpr std::int64_t kOnceAnswerMs = 5'000;
inline constexpr std::int64_t kLimiterTokenMs = 300'000;
inline constexpr std::int64_t kLimiterStoreMs = 900'000;
// The least time between two site questions of one program.
inline constexpr std::int64_t kSiteSpacingMs = 600'000;
inline constexpr std::uint64_t kProgramSites = 3;

struct PendingFlow {
  Asked asked;
  FlowUuid flow;
  AppKey app;
  bool apple = false;
};

// What groups flows into one question.
struct QuestionKey {
  // A program no rule is about: all its flows, whatever the destination.
  struct App {
    AppMatch match;
    friend bool operator==(const App&, const App&) = default;
  };
  // All flows of one program to one site.
  struct Site {
    std::string site;
    AppKey app;
    friend bool operator==(const Site&, const Site&) = default;
  };
  std::variant<App, Site> value;

  bool is_site() const { return std::holds_alternative<Site>(value); }
  friend bool operator==(const QuestionKey&, const QuestionKey&) = default;
};

struct QueuedQuestion {
  // In the order they joined; never empty while queued. The prompt shows
  // the first.
  std::vector<PendingFlow> flows;
  QuestionKey key;
  std::uint64_t id = 0;
  Timestamp deadline;
};

// An answer given for "once", applied to further flows for a few seconds.
struct OnceAnswer {
  AppKey app;
  // None: the whole program.
  std::optional<std::string> site;
  Timestamp expires;
  Action verdict = Action::Allow;
};

// At most one question per 300 s with a store of three; a site question
// takes two from the store (it spends one), and two site questions of one
// program are 600 s apart at least.
class PromptLimiter {
 public:
  bool allow(const std::optional<AppMatch>& match, bool site_question, Timestamp now);
  // Records a site question for the match without taking from the store.
  void note_asked(const std::optional<AppMatch>& match, Timestamp now);

  // How far now is ahead of this is the store; 0 holds the full store.
  Timestamp clock{0};
  bool unlimited = false;

 private:
  std::optional<Timestamp>* last_site_question(const std::optional<AppMatch>& match);

  std::vector<std::pair<std::optional<AppMatch>, std::optional<Timestamp>>> last_site_;
};

// The usage event "prompt".
struct PromptUsage {
  enum class Outcome : std::uint8_t { Allow = 0, Deny = 1, Ask = 2, Dismissed = 3, Expired = 4 };
  Outcome outcome = Outcome::Allow;
  // For Allow and Deny only.
  std::optional<proto::Duration> duration;
  std::optional<proto::Scope> scope;

  friend bool operator==(const PromptUsage&, const PromptUsage&) = default;
};

namespace effect {
struct Verdict {
  Verdict(FlowUuid f, Action a, std::optional<std::int64_t> rule = std::nullopt)
      : flow(f), action(a), rule_id(rule) {}
  FlowUuid flow;
  Action action = Action::Allow;
  // The stored rule that decided it, when one did.
  std::optional<std::int64_t> rule_id;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
struct SaveRule {
  Rule rule;
  // The flows of the answered question, whose verdicts went out before the
  // rule was stored: their records get the stored rule's id.
  std::vector<FlowUuid> flows;
  friend bool operator==(const SaveRule&, const SaveRule&) = default;
};
struct Track {
  PromptUsage usage;
  friend bool operator==(const Track&, const Track&) = default;
};
}  // namespace effect

using AskerEffect = std::variant<effect::Verdict, effect::SaveRule, effect::Track>;
using Effects = std::vector<AskerEffect>;

// The site a flow is about: its host's registrable domain, else the host,
// else the address as text, else empty.
std::string site_of(const Asked& asked);
QuestionKey question_key(const PendingFlow& flow);
// The rule an answer stores, or none when the program or the destination
// cannot be told.
std::optional<Rule> rule_for_answer(const QueuedQuestion& question, const proto::Response& response,
                                    Timestamp now);

class QuestionQueue {
 public:
  // A flow just decided "ask".
  Effects add(const FlowUuid& flow, AppKey app, bool apple, Asked asked, Timestamp now);
  Effects answer(const proto::Response& response, Timestamp now);
  Effects dismiss(std::uint64_t id, Timestamp now);
  // Ends every question whose deadline has come, allowing its flows.
  Effects expire_due(Timestamp now);
  Effects flow_closed(const FlowUuid& flow);
  // The link to the extension dropped: every queued flow is gone with it.
  Effects link_lost();
  // The rules changed; `decider` already holds the new ones.
  Effects recheck(sorvanel_core::rules::decider::FlowDecider& decider, Timestamp now);
  // Empties the queue, allowing everything.
  Effects let_through();
  void prune_once_answers(Timestamp now);

  bool empty() const { return questions.empty(); }

  std::vector<QueuedQuestion> questions;
  std::vector<OnceAnswer> once_answers;
  PromptLimiter limiter;
  std::uint64_t next_id = 1;
  // The list the prompt shows is out of date.
  bool changed = false;

 private:
  // Joins the first question with an equal key; false when there is none.
  bool merge(PendingFlow& flow, const QuestionKey& key);
  Effects drop_question(std::size_t index, PromptUsage::Outcome outcome, Timestamp now);
};

// What a question shows beside the queue's own data; each gives none (or
// nothing) when it finds nothing.
struct Lookups {
  std::function<std::optional<proto::Bytes>(const AppKey&)> app_icon;
  std::function<std::optional<proto::Bytes>(const std::string& host)> site_icon;
  std::function<std::vector<proto::Site>(std::uint64_t id, const AppKey&)> sites;
};

proto::Question build_question(const QueuedQuestion& question, const QuestionQueue& queue, Timestamp now,
                               const Lookups& lookups);

// "tcp", "udp", else "ip protocol {n}".
std::string protocol_text(sorvanel_core::rules::types::Protocol protocol);

}  // namespace sorvanel_agent::asker::queue
