/*
 * Groups paused flows into questions for the user and turns what happens to them into a list of
 * effects. A new flow may be settled by a recent once answer; otherwise it joins a question with
 * the same key, and only when there is none does the limiter decide between a new question and
 * allowing the flow at once. Questions leave the queue through an answer, a dismissal, a deadline,
 * closed flows, a lost link or a rules change, and changed is then set so that the prompt's list
 * can be rebuilt. The record shown for a question is built from its first flow.
 */
#include "agent/asker/queue.h"

#include <algorithm>
#include <limits>

#include "core/icons/paths.h"
#include "core/icons/store.h"
#include "core/localtime.h"

namespace sorvanel_agent::asker::queue {

namespace {

using sorvanel_core::rules::types::DestMatch;
using Outcome = PromptUsage::Outcome;

Action action_of(proto::Verdict v) {
  switch (v) {
    case proto::Verdict::Allow:
      return Action::Allow;
    case proto::Verdict::Deny:
      return Action::Deny;
    case proto::Verdict::Ask:
      return Action::Ask;
  }
  return Action::Ask;
}

std::uint32_t saturated(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// Gives every flow of the question the passed action, which may be Deny, and no rule id.
void allow_all(const QueuedQuestion& q, Action action, Effects& out) {
  for (const PendingFlow& f : q.flows) out.emplace_back(std::in_place_type<effect::Verdict>, f.flow, action);
}

}  // namespace

// The pointer leads into last_site_ and is good only until note_asked adds an entry. Programs
// without a match share the single nullopt entry.
std::optional<Timestamp>* PromptLimiter::last_site_question(const std::optional<AppMatch>& match) {
  for (auto& [m, t] : last_site_) {
    if (m == match) return &t;
  }
  return nullptr;
}

// The store is the time from clock to now, in whole steps of 300,000 ms. With clock 0 and now
// 10,000,000, spending one token sets clock to 9,100,000 + 300,000 = 9,400,000, which leaves two,
// however long the quiet time was. A refusal changes nothing, so it costs no token.
bool PromptLimiter::allow(const std::optional<AppMatch>& match, bool site_question, Timestamp now) {
  if (unlimited) return true;
  const std::int64_t tokens = (now.ms - clock.ms) / kLimiterTokenMs;
  // With a full store of three, two site questions of different programs pass at once (finding 3,
  // then 2), and a third finds one token and is refused.
  const std::int64_t need = site_question ? 2 : 1;
  if (tokens < need) return false;
  if (site_question) {
    if (auto* last = last_site_question(match); last && *last && now.ms - (*last)->ms < kSiteSpacingMs) {
      return false;
    }
  }
  clock = Timestamp{std::max(clock.ms, now.ms - kLimiterStoreMs) + kLimiterTokenMs};
  if (site_question) note_asked(match, now);
  return true;
}

void PromptLimiter::note_asked(const std::optional<AppMatch>& match, Timestamp now) {
  if (auto* last = last_site_question(match)) {
    *last = now;
  } else {
    last_site_.emplace_back(match, now);
  }
}

// Keys and once answers both use this text, so a change here alters which flows share a question
// and which ones a once answer reaches.
std::string site_of(const Asked& asked) {
  if (const auto& host = asked.flow.host) {
    if (auto domain = sorvanel_core::icons::registrable_domain(*host)) return std::string(*domain);
    return *host;
  }
  if (const auto& addr = asked.flow.address) return addr->to_string();
  return {};
}

QuestionKey question_key(const PendingFlow& flow) {
  auto match = AppMatch::of(flow.app, flow.apple);
  // Both conditions are needed: a program that cannot be matched gets site questions even when no
  // rule is about it.
  if (match && flow.asked.no_app_rule) return QuestionKey{QuestionKey::App{std::move(*match)}};
  return QuestionKey{QuestionKey::Site{site_of(flow.asked), flow.app}};
}

// Only the first flow is read. An app answer gives a rule for the program alone; a destination
// answer narrows it by domain, host or address.
std::optional<Rule> rule_for_answer(const QueuedQuestion& question, const proto::Response& response,
                                    Timestamp now) {
  const PendingFlow& f = question.flows.front();
  Rule rule;
  rule.action = action_of(response.verdict);
  if (response.scope == proto::Scope::App) {
    auto match = AppMatch::of(f.app, f.apple);
    if (!match) return std::nullopt;
    rule = rule.with_app(std::move(*match));
  } else {
    auto match = AppMatch::identity(f.app, f.apple);
    if (!match) return std::nullopt;
    rule = rule.with_app(std::move(*match));
    if (const auto& host = f.asked.flow.host) {
      const auto domain = sorvanel_core::icons::registrable_domain(*host);
      rule = rule.with_dest(domain ? DestMatch::domain(*domain) : DestMatch::host(*host));
    } else if (const auto& addr = f.asked.flow.address) {
      rule = rule.with_dest(DestMatch::ip(*addr));
    } else {
      return std::nullopt;
    }
  }
  if (response.duration == proto::Duration::Today) {
    rule.expires_ms = sorvanel_core::local_time::next_midnight(now);
  }
  return rule;
}

// A flow that is already queued is not added twice, and the caller still gets true, since the flow
// is waiting under this key. On false the flow was not moved from, so the caller can go on using
// it.
bool QuestionQueue::merge(PendingFlow& flow, const QuestionKey& key) {
  for (QueuedQuestion& q : questions) {
    if (q.key != key) continue;
    const bool known =
        std::ranges::any_of(q.flows, [&](const PendingFlow& f) { return f.flow == flow.flow; });
    if (!known) {
      q.flows.push_back(std::move(flow));
      changed = true;
    }
    return true;
  }
  return false;
}

Effects QuestionQueue::add(const FlowUuid& flow, AppKey app, bool apple, Asked asked, Timestamp now) {
  PendingFlow pending{std::move(asked), flow, std::move(app), apple};
  QuestionKey key = question_key(pending);
  if (const auto* site = std::get_if<QuestionKey::Site>(&key.value)) {
    for (const OnceAnswer& once : once_answers) {
      // A once answer without a site matches every site of its program. One given at time t works
      // up to t + 4,999 ms, as the comparison is strict.
      if (once.expires > now && once.app == pending.app && (!once.site || *once.site == site->site)) {
        return {effect::Verdict{flow, once.verdict}};
      }
    }
  }
  if (merge(pending, key)) return {};
  const auto match = AppMatch::of(pending.app, pending.apple);
  // Joining an existing question came first and costs no token. A flow refused here is allowed at
  // once instead of waiting unseen.
  if (!limiter.allow(match, key.is_site(), now)) return {effect::Verdict{flow, Action::Allow}};
  questions.push_back(QueuedQuestion{
      {std::move(pending)}, std::move(key), next_id++, Timestamp{now.ms + kQuestionDeadlineMs}});
  changed = true;
  return {};
}

Effects QuestionQueue::answer(const proto::Response& response, Timestamp now) {
  const auto it =
      std::ranges::find_if(questions, [&](const QueuedQuestion& q) { return q.id == response.id; });
  if (it == questions.end()) return {};
  Effects out;
  if (response.verdict == proto::Verdict::Ask) {
    if (auto rule = rule_for_answer(*it, response, now))
      out.emplace_back(std::in_place_type<effect::SaveRule>, std::move(*rule));
    out.emplace_back(std::in_place_type<effect::Track>,
                     PromptUsage{Outcome::Ask, std::nullopt, std::nullopt});
    return out;
  }
  const Action verdict = action_of(response.verdict);
  QueuedQuestion question = std::move(*it);
  questions.erase(it);
  changed = true;
  allow_all(question, verdict, out);
  if (response.duration == proto::Duration::Once) {
    const PendingFlow& first = question.flows.front();
    std::optional<std::string> site;
    if (response.scope == proto::Scope::Destination) site = site_of(first.asked);
    once_answers.push_back(
        OnceAnswer{first.app, std::move(site), Timestamp{now.ms + kOnceAnswerMs}, verdict});
    if (response.scope == proto::Scope::App) {
      // A once answer for the whole program also settles its other queued questions, found by the
      // app of their first flow. No further usage event is added for them.
      std::erase_if(questions, [&](const QueuedQuestion& q) {
        if (q.flows.front().app != first.app) return false;
        allow_all(q, verdict, out);
        return true;
      });
    }
  } else if (auto rule = rule_for_answer(question, response, now)) {
    std::vector<FlowUuid> flows;
    flows.reserve(question.flows.size());
    for (const PendingFlow& f : question.flows) flows.push_back(f.flow);
    out.emplace_back(std::in_place_type<effect::SaveRule>, std::move(*rule), std::move(flows));
  }
  out.emplace_back(std::in_place_type<effect::Track>,
                   PromptUsage{verdict == Action::Allow ? Outcome::Allow : Outcome::Deny, response.duration,
                               response.scope});
  return out;
}

Effects QuestionQueue::drop_question(std::size_t index, Outcome outcome, Timestamp now) {
  QueuedQuestion question = std::move(questions[index]);
  questions.erase(questions.begin() + static_cast<std::ptrdiff_t>(index));
  // Setting clock to now empties the store, so after a dismissed or expired question the limiter
  // makes the next one wait 300 s, or 600 s when it is about a site. The test keeps clock from
  // moving back.
  if (limiter.clock < now) limiter.clock = now;
  changed = true;
  Effects out;
  allow_all(question, Action::Allow, out);
  out.emplace_back(std::in_place_type<effect::Track>, PromptUsage{outcome, std::nullopt, std::nullopt});
  return out;
}

Effects QuestionQueue::dismiss(std::uint64_t id, Timestamp now) {
  for (std::size_t i = 0; i < questions.size(); ++i) {
    if (questions[i].id == id) return drop_question(i, Outcome::Dismissed, now);
  }
  return {};
}

Effects QuestionQueue::expire_due(Timestamp now) {
  Effects out;
  while (true) {
    const auto it =
        std::ranges::find_if(questions, [&](const QueuedQuestion& q) { return q.deadline <= now; });
    if (it == questions.end()) return out;
    // drop_question erases from the vector, so the search starts anew each time instead of going
    // on with the old iterator.
    Effects dropped = drop_question(static_cast<std::size_t>(it - questions.begin()), Outcome::Expired, now);
    std::ranges::move(dropped, std::back_inserter(out));
  }
}

// A closed flow needs no verdict. Its question lives on while other flows are left and otherwise
// ends as Expired.
Effects QuestionQueue::flow_closed(const FlowUuid& flow) {
  Effects out;
  std::erase_if(questions, [&](QueuedQuestion& q) {
    std::erase_if(q.flows, [&](const PendingFlow& f) { return f.flow == flow; });
    if (!q.flows.empty()) return false;
    out.emplace_back(std::in_place_type<effect::Track>,
                     PromptUsage{Outcome::Expired, std::nullopt, std::nullopt});
    changed = true;
    return true;
  });
  return out;
}

Effects QuestionQueue::link_lost() {
  Effects out;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    out.emplace_back(std::in_place_type<effect::Track>,
                     PromptUsage{Outcome::Expired, std::nullopt, std::nullopt});
  }
  if (!questions.empty()) changed = true;
  questions.clear();
  return out;
}

Effects QuestionQueue::recheck(sorvanel_core::rules::decider::FlowDecider& decider, Timestamp now) {
  Effects out;
  std::size_t i = 0;
  while (i < questions.size()) {
    QueuedQuestion& q = questions[i];
    const std::size_t before = q.flows.size();
    std::vector<PendingFlow> kept;
    for (PendingFlow& f : q.flows) {
      Asked again = decider.recheck(f.asked.flow, now);
      if (again.action != Action::Ask) {
        const auto [rule_id, action] = again.verdict();
        out.emplace_back(std::in_place_type<effect::Verdict>, f.flow, action, rule_id);
      } else {
        f.asked = std::move(again);
        kept.push_back(std::move(f));
      }
    }
    q.flows = std::move(kept);
    if (q.flows.size() != before) changed = true;
    const auto at = questions.begin() + static_cast<std::ptrdiff_t>(i);
    if (q.flows.empty()) {
      questions.erase(at);
      // i stays as it is, because the erase moved the next question into this place.
      continue;
    }
    // A site question keeps its key. A program question stays whole only while no rule is about
    // the program for any flow that is left.
    if (q.key.is_site() ||
        std::ranges::all_of(q.flows, [](const PendingFlow& f) { return f.asked.no_app_rule; })) {
      ++i;
      continue;
    }
    // Some rule is about the program now: its flows become site questions.
    QueuedQuestion old = std::move(q);
    // The erase makes q dangle, which is why its contents were moved to old first.
    questions.erase(at);
    changed = true;
    for (PendingFlow& f : old.flows) {
      QuestionKey key = question_key(f);
      if (merge(f, key)) continue;
      const auto match = AppMatch::of(f.app, f.apple);
      limiter.note_asked(match, now);
      if (limiter.allow(match, true, now)) {
        questions.insert(questions.begin() + static_cast<std::ptrdiff_t>(i),
                         QueuedQuestion{{std::move(f)}, std::move(key), next_id++, old.deadline});
        ++i;
      } else {
        out.emplace_back(std::in_place_type<effect::Verdict>, f.flow, Action::Allow);
      }
    }
  }
  return out;
}

// Unlike drop_question, this adds no usage events and leaves the limiter alone.
Effects QuestionQueue::let_through() {
  Effects out;
  for (const QueuedQuestion& q : questions) allow_all(q, Action::Allow, out);
  if (!questions.empty()) changed = true;
  questions.clear();
  return out;
}

void QuestionQueue::prune_once_answers(Timestamp now) {
  std::erase_if(once_answers, [&](const OnceAnswer& a) { return !(a.expires > now); });
}

std::string protocol_text(sorvanel_core::rules::types::Protocol protocol) {
  if (protocol.is_tcp()) return "tcp";
  if (protocol.is_udp()) return "udp";
  return "ip protocol " + std::to_string(protocol.number);
}

// question must be the element inside queue.questions, not a copy: the count of similar questions
// leaves it out by address, and with a copy the original would be counted too.
proto::Question build_question(const QueuedQuestion& question, const QuestionQueue& queue, Timestamp now,
                               const Lookups& lookups) {
  const PendingFlow& f = question.flows.front();
  const auto& flow = f.asked.flow;
  proto::Question out;
  out.id = question.id;
  out.app_name = f.app.display_name();
  if (f.app.path) {
    const auto bundle = sorvanel_core::icons::bundle_path(*f.app.path);
    out.app_path = std::string(bundle ? *bundle : std::string_view(*f.app.path));
  }
  if (lookups.app_icon) out.app_icon = lookups.app_icon(f.app);
  out.host = flow.host;
  if (flow.host && lookups.site_icon) out.host_icon = lookups.site_icon(*flow.host);
  out.ip = flow.address ? flow.address->to_string() : std::string();
  out.port = flow.port;
  out.protocol = protocol_text(flow.protocol);
  if (question.key.is_site()) {
    out.kind = proto::SiteKind{};
    out.reason = f.asked.decision.source == sorvanel_core::rules::engine::Decision::Source::Rule
                     ? "A rule asks about this connection"
                     : "No rule covers this connection yet";
  } else {
    proto::AppKind kind;
    if (lookups.sites) kind.sites = lookups.sites(question.id, f.app);
    if (kind.sites.size() > kProgramSites) kind.sites.resize(kProgramSites);
    out.kind = std::move(kind);
    out.reason = "No rule is about this app yet";
  }
  const bool team = f.app.team_id && !f.app.team_id->empty();
  // Low needs either the apple flag or a non-empty team id; an empty team id counts as none.
  out.risk = f.apple || team ? proto::Risk::Low : proto::Risk::Elevated;
  out.flows = saturated(question.flows.size());
  const auto similar = std::ranges::count_if(queue.questions, [&](const QueuedQuestion& q) {
    return &q != &question && q.flows.front().app == f.app;
  });
  out.similar = saturated(static_cast<std::size_t>(similar));
  // A passed deadline gives 0, as a negative difference would become a huge unsigned number. With
  // the deadline at 28,000 and now at 10,000 it gives 18,000.
  out.remaining_ms = question.deadline > now ? static_cast<std::uint64_t>(question.deadline.ms - now.ms) : 0;
  return out;
}

}  // namespace sorvanel_agent::asker::queue
