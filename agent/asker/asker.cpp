/*
 * Runs the asker as a single loop: each pass waits for an inbox message or the nearest deadline,
 * lets handle() change the question queue, then closes with end_pass(). The queue acts on nothing
 * itself: it returns effects, and apply() turns them into saved rules, verdicts and usage records.
 * Asker's state has no lock because just the thread in run() touches it once started; relay
 * threads and other senders reach it through the inbox. Each prompt process gets a generation
 * number, so that what an earlier process still had in the inbox is told apart from the current
 * one's messages.
 */
#include "agent/asker/asker.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "core/icons/paths.h"
#include "core/icons/store.h"
#include "core/query/app_group.h"
#include "core/sqlite/files.h"
#include "core/status.h"

namespace sorvanel_agent::asker {

namespace {

namespace ev = sorvanel_core::event;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The prompt client's process behind the asker's link.
class ProcessLink final : public PromptLink {
 public:
  explicit ProcessLink(sorvanel_prompt::client::PromptProcess process) : process_(std::move(process)) {}
  std::expected<void, std::error_code> send(const proto::ToPrompt& message) override {
    return process_.send(message);
  }

 private:
  sorvanel_prompt::client::PromptProcess process_;
};

void print_error(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// Rounds up, so that a wait never ends just short of `to` and costs an extra pass: 1.2 ms becomes
// 2 ms. A `to` already past gives 0, not a negative wait.
milliseconds until(Monotonic::time_point from, Monotonic::time_point to) {
  return to > from ? std::chrono::ceil<milliseconds>(to - from) : 0ms;
}

}  // namespace

std::expected<StartedPrompt, PromptStartError> start_prompt_program() {
  const auto path = sorvanel_prompt::client::locate_prompt();
  auto started = sorvanel_prompt::client::PromptProcess::spawn(path);
  if (!started) return std::unexpected(PromptStartError{path.string(), started.error().message()});
  return StartedPrompt{std::make_unique<ProcessLink>(std::move(started->first)), std::move(started->second)};
}

void spawn_relay(sorvanel_prompt::client::MessageStream stream, Inbox::Sender inbox,
                 std::uint64_t generation) {
  auto relay = [generation](sorvanel_prompt::client::MessageStream messages, Inbox::Sender to) {
    while (true) {
      auto message = messages.recv();
      if (!message) {
        (void)to.send(message::PromptEnded{generation});
        return;
      }
      // A failed send means that the inbox is gone, so the relay ends without reporting the
      // prompt's end.
      if (!to.send(message::Prompt{generation, std::move(*message)})) return;
    }
  };
  try {
    // The thread gets a copy of `inbox`, as the catch below still needs the original to report the
    // end.
    std::thread(relay, std::move(stream), inbox).detach();
  } catch (const std::system_error&) {
    // Without a relay the prompt cannot be heard: count it as ended.
    (void)inbox.send(message::PromptEnded{generation});
  }
}

Asker::Asker(AskerDeps deps, Inbox::Sender self, Inbox::Receiver inbox)
    : deps_(std::move(deps)),
      watch_(deps_.database, deps_.now),
      inbox_(std::move(inbox)),
      self_(std::move(self)) {
  if (!deps_.onboarding_finished) {
    deps_.onboarding_finished = [database = deps_.database]() -> std::optional<ev::Timestamp> {
      const auto at = sorvanel_core::onboarding::finished_at(database);
      if (!at) return std::nullopt;
      return ev::Timestamp::from_system(*at);
    };
  }
  // With next_start_ set to now, the first question may start a prompt at once; a delay comes only
  // from note_prompt_failure().
  const auto start = deps_.monotonic();
  next_start_ = start;
  empty_since_ = start;
}

// Uses two clocks: question deadlines are wall-clock timestamps from deps_.now, while the idle
// close and the restart delay run on deps_.monotonic. With a question due in 5,000 ms, no prompt
// and next_start_ 500 ms away, the result is 500 ms.
milliseconds Asker::wait_time() {
  const auto now = deps_.monotonic();
  milliseconds wait = kLongestWait;
  if (queue_.empty()) {
    if (prompt_) wait = std::min(wait, until(now, empty_since_ + kPromptIdle));
  } else {
    const auto earliest = std::ranges::min_element(queue_.questions, {}, &queue::QueuedQuestion::deadline);
    const std::int64_t left = earliest->deadline.ms - deps_.now().ms;
    if (left < kLongestWait.count()) wait = milliseconds(std::max<std::int64_t>(left, 0));
    if (!prompt_) wait = std::min(wait, until(now, next_start_));
  }
  // A deadline already reached gives 0; the floor of 5 ms keeps the loop from spinning if a pass
  // leaves something due.
  return std::max(wait, kShortestWait);
}

void Asker::run() {
  while (true) {
    const auto wait = wait_time();
    // The time-out is taken from the real steady clock, not from deps_.monotonic, which may be
    // replaced.
    auto message = inbox_.recv_until(Monotonic::now() + wait);
    if (message) handle(std::move(*message));
    // Runs after a time-out as well as after a message: expiry, prompt restarts and the idle close
    // depend on it.
    end_pass();
  }
}

void Asker::handle(AskerMessage message) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, message::Ask>) {
          on_ask(std::move(m));
        } else if constexpr (std::is_same_v<M, message::FlowClosed>) {
          answered_.erase(m.flow);
          apply(queue_.flow_closed(m.flow));
        } else if constexpr (std::is_same_v<M, message::LinkLost>) {
          answered_.clear();
          apply(queue_.link_lost());
        } else if constexpr (std::is_same_v<M, message::RulesChanged>) {
          reload_and_recheck();
        } else if constexpr (std::is_same_v<M, message::Prompt>) {
          // Drops messages from a prompt that was closed or replaced; they can still be in the
          // inbox after drop_prompt().
          if (!prompt_ || m.generation != generation_) return;
          if (std::holds_alternative<proto::Ready>(m.message)) {
            // Until this message send_queue() sends nothing, so the whole list goes out now,
            // including changes whose flag end_pass() has already cleared.
            ready_ = true;
            send_queue();
          } else if (const auto* dismiss = std::get_if<proto::Dismiss>(&m.message)) {
            apply(queue_.dismiss(dismiss->id, deps_.now()));
          } else {
            apply(queue_.answer(std::get<proto::Response>(m.message), deps_.now()));
          }
        } else {
          // The end of a prompt dropped on purpose, such as by the idle close, stops here and does
          // not count as a failure.
          if (!prompt_ || m.generation != generation_) return;
          drop_prompt();
          note_prompt_failure();
        }
      },
      message);
}

// Has three outcomes: a flow an answer already covered gets that verdict again, one the current
// rules now decide gets theirs, and only the rest is queued as a question.
void Asker::on_ask(message::Ask ask) {
  if (const auto it = answered_.find(ask.flow.id); it != answered_.end()) {
    if (deps_.verdicts) deps_.verdicts(ask.flow.id, it->second.action, it->second.rule_id);
    return;
  }
  const ev::Timestamp now = deps_.now();
  auto again = deps_.decider->recheck(ask.asked.flow, now);
  if (again.action != queue::Action::Ask) {
    // Decided meanwhile (by the rule an answer became, say): the record
    // names the rule that decided it.
    const auto [rule_id, action] = again.verdict();
    if (deps_.verdicts) deps_.verdicts(ask.flow.id, action, rule_id);
    return;
  }
  // Stays false when the database or its settings cannot be read, so prompts are then limited.
  bool unlimited = false;
  if (auto* r = reader()) {
    const auto settings = r->settings();
    unlimited = settings && !settings->limit_prompts;
  }
  queue_.limiter.unlimited = unlimited;
  if (const auto finished = deps_.onboarding_finished()) {
    // Only ever moves the limiter's clock forward. With setup finished at 1,000,000 ms the floor
    // is 880,000: a clock at 0 is raised to it, one at 900,000 stays.
    const ev::Timestamp floor{finished->ms - kOnboardingFloorMs};
    if (queue_.limiter.clock < floor) queue_.limiter.clock = floor;
  }
  apply(queue_.add(ask.flow.id, std::move(ask.flow.app), ask.flow.apple, std::move(again), now));
}

void Asker::end_pass() {
  const ev::Timestamp now = deps_.now();
  queue_.prune_once_answers(now);
  // Expiry comes before the prompt is started, so that a question that has just run out does not
  // launch a process.
  apply(queue_.expire_due(now));

  const auto mono = deps_.monotonic();
  if (!queue_.empty()) {
    // While the let-through period lasts, no prompt is started and waiting questions are released
    // on each pass. The time stamp is not cleared afterwards; the comparison alone ends the
    // period.
    if (!prompt_ && let_through_until_ && mono < *let_through_until_) {
      apply(queue_.let_through());
      return;
    }
    if (!prompt_ && mono >= next_start_) start_prompt();
    if (queue_.changed) {
      // The flag is cleared even if the prompt is not ready and nothing is sent: its Ready message
      // triggers a full send later.
      queue_.changed = false;
      send_queue();
    }
  }
  if (queue_.empty()) {
    if (queue_.changed) {
      queue_.changed = false;
      send_queue();
      // The idle time counts from the pass that sent the empty list, not from the last answer.
      empty_since_ = mono;
    }
    if (prompt_ && mono >= empty_since_ + kPromptIdle) drop_prompt();
  }
}

// Works in three steps whose order matters: save the rules, give the decider the new set, then
// send verdicts and usage records. A rule that cannot be saved is reported, but its verdicts still
// go out.
void Asker::apply(queue::Effects effects) {
  // The rules first, so that the verdicts of the flows an answer decided
  // carry the id the rule was stored under.
  bool stored = false;
  for (auto& e : effects) {
    auto* save = std::get_if<queue::effect::SaveRule>(&e);
    if (save == nullptr) continue;
    // Flows of long-closed connections whose end never came would pile up:
    // the memory starts afresh now and then.
    if (answered_.size() > kAnsweredFlows) answered_.clear();
    // Noted before the save, with no rule id, so that a flow asked about again gets the answer's
    // action even if the save fails.
    for (const auto& flow : save->flows) answered_.insert_or_assign(flow, Answered{save->rule.action, std::nullopt});
    // An answer goes to the database under its name, even one put there
    // since the last answer.
    if (rule_store_ && sorvanel_core::sqlite::main_file_moved(rule_store_->connection())) rule_store_.reset();
    if (!rule_store_) {
      auto opened = sorvanel_core::rules::store::RuleStore::open(deps_.database);
      if (!opened) {
        print_error("Saving the rule for an answer failed: " + opened.error().message);
        continue;
      }
      rule_store_.emplace(std::move(*opened));
    }
    if (auto saved = rule_store_->save(save->rule); saved) {
      stored = true;
      // A built-in rule's id is not recorded, so these flows' verdicts carry none from here.
      if (!saved->is_builtin()) {
        for (const auto& flow : save->flows) answered_[flow].rule_id = saved->id;
      }
    } else {
      print_error("Saving the rule for an answer failed: " + saved.error().message());
    }
  }
  // The agent decides by the new rule before the extension hears the
  // verdict: the flow's next event must not be asked about again.
  if (stored) {
    if (auto set = watch_.poll()) deps_.decider->set_rules(std::move(*set));
  }
  for (auto& e : effects) {
    if (auto* verdict = std::get_if<queue::effect::Verdict>(&e)) {
      if (!deps_.verdicts) continue;
      // A flow the rules decided names its rule; one of the answered
      // question went out by the answer, before its rule was stored.
      auto rule_id = verdict->rule_id;
      // An id the verdict already carries wins; the remembered one only fills a gap.
      if (const auto answered = answered_.find(verdict->flow); !rule_id && answered != answered_.end()) {
        rule_id = answered->second.rule_id;
      }
      deps_.verdicts(verdict->flow, verdict->action, rule_id);
    } else if (auto* track = std::get_if<queue::effect::Track>(&e); track && deps_.track) {
      deps_.track(track->usage);
    }
  }
  // A new rule may decide other queued questions too. The call goes deeper only if the recheck's
  // own effects save another rule.
  if (stored) apply(queue_.recheck(*deps_.decider, deps_.now()));
}

// The recheck runs even when poll() returns no new set.
void Asker::reload_and_recheck() {
  if (auto set = watch_.poll()) deps_.decider->set_rules(std::move(*set));
  apply(queue_.recheck(*deps_.decider, deps_.now()));
}

void Asker::start_prompt() {
  auto started = deps_.start_prompt ? deps_.start_prompt() : start_prompt_program();
  if (!started) {
    print_error("Starting " + started.error().path + " failed: " + started.error().message);
    note_prompt_failure();
    return;
  }
  ++generations_started_;
  // The relay may send before prompt_ is set below, but its messages wait in the inbox until this
  // thread reads them, after this pass.
  spawn_relay(std::move(started->stream), self_, generations_started_);
  generation_ = generations_started_;
  drop_prompt();
  prompt_ = std::move(started->link);
}

// Leaves generation_ as it is; the empty prompt_ is what makes handle() ignore the old process
// from now on.
void Asker::drop_prompt() {
  prompt_.reset();
  ready_ = false;
}

// Sends the complete list each time, not the difference. It is also built while the prompt is not
// ready, which fills the icon and site caches in advance.
void Asker::send_queue() {
  std::erase_if(sites_, [&](const auto& entry) {
    return std::ranges::none_of(queue_.questions, [&](const auto& q) { return q.id == entry.first; });
  });
  const queue::Lookups lookups{
      [this](const queue::AppKey& app) { return app_icon(app); },
      [this](const std::string& host) { return site_icon(host); },
      [this](std::uint64_t id, const queue::AppKey& app) { return sites(id, app); },
  };
  proto::ToPrompt list;
  const ev::Timestamp now = deps_.now();
  for (const auto& q : queue_.questions)
    list.questions.push_back(queue::build_question(q, queue_, now, lookups));
  if (prompt_ && ready_) (void)prompt_->send(list);
}

// Failures at 0, 10 and 20 s give a retry at 0.5 s, one at 11 s, then let-through until 80 s with
// the count started afresh. A failure 30 s old or more no longer counts. The third leaves
// next_start_ alone, so a prompt may start as soon as the period is over.
void Asker::note_prompt_failure() {
  const auto now = deps_.monotonic();
  std::erase_if(failures_, [&](Monotonic::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - t) >= kFailureWindow;
  });
  failures_.push_back(now);
  if (failures_.size() == 1) {
    next_start_ = now + kFirstRetry;
  } else if (failures_.size() == 2) {
    next_start_ = now + kSecondRetry;
  } else {
    std::fputs("The popup keeps failing: connections are let through for a while\n", stderr);
    failures_.clear();
    let_through_until_ = now + kLetThrough;
  }
}

// Returns null when the database cannot be opened, and tries again on the next call. Use the
// pointer only until then, as a moved database file makes that call replace the reader.
sorvanel_core::query::Reader* Asker::reader() {
  if (reader_ && sorvanel_core::sqlite::main_file_moved(reader_->connection())) reader_.reset();
  if (!reader_) {
    if (auto opened = sorvanel_core::query::Reader::open(deps_.database)) reader_.emplace(std::move(*opened));
  }
  return reader_ ? &*reader_ : nullptr;
}

const std::optional<proto::Bytes>& Asker::cached_icon(const std::string& cache_key, std::string_view key,
                                                      PictureLookUp look_up) {
  const auto now = deps_.monotonic();
  auto it = icons_.find(cache_key);
  // A picture once found is kept for the life of the asker; a missing one read at 10 s is served
  // as none until 70 s.
  if (it != icons_.end() && (it->second.bytes || now - it->second.read_at < kIconRetry)) {
    return it->second.bytes;
  }
  std::optional<proto::Bytes> bytes;
  if (auto* r = reader()) {
    if (auto got = (r->*look_up)(key)) bytes = std::move(*got);
  }
  it = icons_.insert_or_assign(cache_key, CachedIcon{std::move(bytes), now}).first;
  return it->second.bytes;
}

std::optional<proto::Bytes> Asker::app_icon(const queue::AppKey& app) {
  if (!app.path) return std::nullopt;
  const std::string_view key = sorvanel_core::icons::icon_key(*app.path);
  // The prefixes "app:" and "web:" keep program keys and domains apart in the one map.
  const auto& bytes = cached_icon("app:" + std::string(key), key, &sorvanel_core::query::Reader::icon);
  if (!bytes || !deps_.shape_app_icon) return bytes;
  // The cache holds the stored picture, so the shaping is done again on every call.
  return deps_.shape_app_icon(*bytes);
}

std::optional<proto::Bytes> Asker::site_icon(const std::string& host) {
  const auto domain = sorvanel_core::icons::registrable_domain(host);
  if (!domain) return std::nullopt;
  // Cached under the domain, so hosts that share one also share a single read.
  return cached_icon("web:" + std::string(*domain), *domain, &sorvanel_core::query::Reader::web_icon);
}

std::vector<proto::Site> Asker::sites(std::uint64_t id, const queue::AppKey& app) {
  if (auto it = sites_.find(id); it != sites_.end()) return it->second;
  std::vector<proto::Site> list;
  if (auto* r = reader()) {
    const auto group = sorvanel_core::query::AppGroup::of(app.team_id.value_or(""),
                                                          app.signing_id.value_or(""), app.path.value_or(""));
    if (auto names = r->app_destinations(group, queue::kProgramSites)) {
      for (auto& name : *names) {
        auto icon = site_icon(name);
        list.push_back(proto::Site{std::move(name), std::move(icon)});
      }
    }
  }
  // Kept even when empty or when the read failed: a question's sites do not change while it is
  // queued, and send_queue() removes them once it is gone.
  sites_.emplace(id, list);
  return list;
}

Inbox::Sender spawn_asker(AskerDeps deps) {
  auto [sender, receiver] = Inbox::open();
  auto asker = std::make_unique<Asker>(std::move(deps), sender, std::move(receiver));
  try {
    std::thread([asker = std::move(asker)] {
      pthread_setname_np(pthread_self(), "asker");
      asker->run();
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    // Without this thread nothing would read the inbox, and paused flows would wait for verdicts
    // that never come.
    std::abort();
  }
  return sender;
}

}  // namespace sorvanel_agent::asker
