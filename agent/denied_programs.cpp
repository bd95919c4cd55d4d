#include "agent/denied_programs.h"

#include <algorithm>

#include "extension/messages.h"

namespace sorvanel_agent {

namespace flow = sorvanel_core::rules::flow;

DeniedPrograms::DeniedPrograms(std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider, Clock clock)
    : decider_(std::move(decider)), clock_(std::move(clock)) {}

bool DeniedPrograms::judge(Process& process, const sorvanel_core::rules::set::RuleSet& rules) {
  const bool was = process.denied;
  process.denied = rules.engine().denies_every_flow(process.app, clock_());
  process.generation = rules.generation();
  return process.denied != was;
}

void DeniedPrograms::seen(std::span<const std::uint8_t> bytes, identity::SignatureChecks& checks,
                          const Send& send) {
  if (bytes.size() != identity::Token{}.size()) return;
  identity::Token token;
  std::ranges::copy(bytes, token.begin());
  {
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(token);
    if (it != processes_.end() && it->second.generation == generation_) return;
  }
  // Known to the identity cache by now: the event was decided with it.
  const identity::Identity id = checks.identity(bytes);
  std::lock_guard lock(mutex_);
  // Read under the lock: a change of rules installed after this look-up is
  // handled by rules_changed, which waits for the lock.
  const auto rules = decider_->rules();
  generation_ = std::max(generation_, rules->generation());
  auto [it, added] = processes_.try_emplace(token);
  if (added) {
    it->second.app = flow::App::from_key(id.key, id.apple);
    order_.push_back(token);
  }
  bool changed = judge(it->second, *rules);
  if (order_.size() > kLimit) {
    changed = processes_.at(order_.front()).denied || changed;
    processes_.erase(order_.front());
    order_.pop_front();
  }
  if (changed) send_list(send);
}

void DeniedPrograms::rules_changed(const Send& send) {
  std::lock_guard lock(mutex_);
  const auto rules = decider_->rules();
  generation_ = std::max(generation_, rules->generation());
  bool changed = false;
  for (auto& [token, process] : processes_) changed = judge(process, *rules) || changed;
  if (changed) send_list(send);
}

void DeniedPrograms::resend(const Send& send) {
  std::lock_guard lock(mutex_);
  if (std::ranges::any_of(processes_, [](const auto& p) { return p.second.denied; })) send_list(send);
}

std::vector<identity::Token> DeniedPrograms::denied() const {
  std::lock_guard lock(mutex_);
  return list();
}

std::vector<identity::Token> DeniedPrograms::list() const {
  std::vector<identity::Token> tokens;
  for (const auto& [token, process] : processes_) {
    if (process.denied) tokens.push_back(token);
  }
  return tokens;
}

void DeniedPrograms::send_list(const Send& send) const {
  send(sorvanel_extension::makeDeniedProgramsMessage(list()));
}

}  // namespace sorvanel_agent
