// The asker thread: it owns the question queue, keeps the prompt program
// running while there is something to ask, sends it the question list
// whenever that changes, turns answers into stored rules and late
// verdicts, lets questions run out, follows rule changes, and lets
// connections through for a while when the prompt keeps failing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/asker/inbox.h"
#include "agent/asker/prompt_client.h"
#include "agent/asker/queue.h"
#include "agent/rule_watch.h"
#include "core/query/reader.h"
#include "core/rules/store.h"

namespace sorvanel_agent::asker {

using queue::PromptUsage;
using queue::QuestionQueue;
namespace proto = sorvanel_prompt::protocol;

using Monotonic = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kLongestWait{60'000};
inline constexpr std::chrono::milliseconds kShortestWait{5};
// A prompt with nothing to show is closed after this long.
inline constexpr std::chrono::milliseconds kPromptIdle{60'000};
inline constexpr std::chrono::seconds kFailureWindow{30};
inline constexpr std::chrono::milliseconds kFirstRetry{500};
inline constexpr std::chrono::milliseconds kSecondRetry{1'000};
inline constexpr std::chrono::milliseconds kLetThrough{60'000};
// A program or site icon that was not found is looked up again this much later.
inline constexpr std::chrono::milliseconds kIconRetry{60'000};
// New questions wait this much less than a full store after first-run setup.
inline constexpr std::int64_t kOnboardingFloorMs = 120'000;
// The answered flows remembered at most.
inline constexpr std::size_t kAnsweredFlows = 4096;

// A running prompt as the asker uses it.
class PromptLink {
 public:
  virtual ~PromptLink() = default;
  virtual std::expected<void, std::error_code> send(const proto::ToPrompt& message) = 0;
};

struct StartedPrompt {
  std::unique_ptr<PromptLink> link;
  sorvanel_prompt::client::MessageStream stream;
};

struct PromptStartError {
  std::string path;
  std::string message;
};

// Late verdicts: the store's Verdict event (with the id of the stored rule
// behind it: the one an answer became for the flows of the answered
// question, the deciding one for flows the rules decided on a recheck),
// then the extension's verdict.
using VerdictSink = std::function<void(const sorvanel_core::event::FlowUuid&, queue::Action,
                                       std::optional<std::int64_t> rule_id)>;
// Records the usage event "prompt" (with the user's consent).
using TrackUsage = std::function<void(const PromptUsage&)>;
// The rounded picture of a program icon, none when none can be made.
using ShapeAppIcon = std::function<std::optional<proto::Bytes>(std::span<const std::uint8_t>)>;
using StartPrompt = std::function<std::expected<StartedPrompt, PromptStartError>()>;

struct AskerDeps {
  std::filesystem::path database;
  std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider;
  VerdictSink verdicts;
  // Empty: no usage events.
  TrackUsage track;
  // Empty: program icons are shown as stored.
  ShapeAppIcon shape_app_icon;
  // Empty: the prompt program next to the agent (locate_prompt, spawn).
  StartPrompt start_prompt;
  std::function<sorvanel_core::event::Timestamp()> now = sorvanel_core::event::Timestamp::now;
  std::function<Monotonic::time_point()> monotonic = Monotonic::now;
  // Empty: the creation time of the first-run marker beside the database.
  std::function<std::optional<sorvanel_core::event::Timestamp>()> onboarding_finished;
};

// Starts the prompt program next to the running agent.
std::expected<StartedPrompt, PromptStartError> start_prompt_program();

// Forwards a prompt's messages into the inbox, then its end (a thread of
// its own per prompt process, not joined).
void spawn_relay(sorvanel_prompt::client::MessageStream stream, Inbox::Sender inbox,
                 std::uint64_t generation);

class Asker {
 public:
  Asker(AskerDeps deps, Inbox::Sender self, Inbox::Receiver inbox);

  // How long the loop may wait for the next message.
  std::chrono::milliseconds wait_time();
  void handle(AskerMessage message);
  // What every pass ends with: expiry, let-through, starting the prompt,
  // sending the list, the idle close.
  void end_pass();
  // The loop: wait, handle, end the pass; never returns.
  [[noreturn]] void run();

  Inbox::Receiver& inbox() { return inbox_; }
  const QuestionQueue& questions() const { return queue_; }
  bool has_prompt() const { return prompt_ != nullptr; }
  std::uint64_t generation() const { return generation_; }

 private:
  void apply(queue::Effects effects);
  void reload_and_recheck();
  void start_prompt();
  void send_queue();
  void note_prompt_failure();
  void drop_prompt();
  void on_ask(message::Ask ask);
  sorvanel_core::query::Reader* reader();
  using Picture = std::expected<std::optional<std::vector<std::uint8_t>>, sorvanel_core::sqlite::Error>;
  using PictureLookUp = Picture (sorvanel_core::query::Reader::*)(std::string_view);
  // The picture under `cache_key`, read with `look_up` of `key` once; a
  // missing or unreadable one is none, and read again kIconRetry later
  // (the icon collector may have stored it since).
  const std::optional<proto::Bytes>& cached_icon(const std::string& cache_key, std::string_view key,
                                                 PictureLookUp look_up);
  std::optional<proto::Bytes> app_icon(const queue::AppKey& app);
  std::optional<proto::Bytes> site_icon(const std::string& host);
  std::vector<proto::Site> sites(std::uint64_t id, const queue::AppKey& app);

  AskerDeps deps_;
  rules::RuleWatch watch_;
  Inbox::Receiver inbox_;
  Inbox::Sender self_;
  std::optional<sorvanel_core::rules::store::RuleStore> rule_store_;
  QuestionQueue queue_;
  // The flows an answer decided, while they last: asked about again (a
  // name came), they get the answer's verdict and its rule.
  struct Answered {
    queue::Action action = queue::Action::Allow;
    std::optional<std::int64_t> rule_id;
  };
  std::unordered_map<sorvanel_core::event::FlowUuid, Answered> answered_;
  std::deque<Monotonic::time_point> failures_;
  std::uint64_t generation_ = 0;
  std::uint64_t generations_started_ = 0;
  std::unique_ptr<PromptLink> prompt_;
  bool ready_ = false;
  Monotonic::time_point next_start_;
  Monotonic::time_point empty_since_;
  std::optional<Monotonic::time_point> let_through_until_;
  std::optional<sorvanel_core::query::Reader> reader_;
  struct CachedIcon {
    std::optional<proto::Bytes> bytes;
    Monotonic::time_point read_at;
  };
  std::map<std::string, CachedIcon> icons_;
  std::map<std::uint64_t, std::vector<proto::Site>> sites_;
};

// Makes the inbox and starts the thread "asker"; gives the inbox's sending
// end (for the decision path's handle and the rule watcher).
Inbox::Sender spawn_asker(AskerDeps deps);

}  // namespace sorvanel_agent::asker
