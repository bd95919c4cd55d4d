// The programs whose every flow the agent's rules deny, for the extension:
// it refuses their flows by itself whenever the agent's answer does not come
// in time (a flood on a busy machine), so that a program the user blocked
// stays blocked however late the agent is. The list holds the audit tokens
// of the processes seen so far whose program the rules in force deny
// outright; it is worked out again for every process when the rules change,
// and sent whole whenever it changes and to each new subscription.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "agent/identity.h"
#include "core/rules/decider.h"
#include "core/rules/flow.h"
#include "platform/xpc/dictionary.h"

namespace sorvanel_agent {

class DeniedPrograms {
 public:
  using Send = std::function<void(const sorvanel_platform::xpc::Dictionary&)>;
  using Clock = std::function<sorvanel_core::event::Timestamp()>;
  // Processes remembered, the earliest seen going first: as many as the
  // identity cache holds.
  static constexpr std::size_t kLimit = identity::SignatureChecks::kLimit;

  explicit DeniedPrograms(std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider,
                          Clock clock = sorvanel_core::event::Timestamp::now);

  // A flow of the process `token` was decided. The first time, and after
  // the rules changed, its program (from `checks`) is held against the
  // rules in force; `send` gets the list when that changed it.
  void seen(std::span<const std::uint8_t> token, identity::SignatureChecks& checks, const Send& send);
  // The rules in force changed: every process is held against them again.
  void rules_changed(const Send& send);
  // The list as it stands, for a new subscription; nothing while it is empty.
  void resend(const Send& send);

  std::vector<identity::Token> denied() const;

 private:
  struct Process {
    sorvanel_core::rules::flow::App app;
    std::uint64_t generation = 0;
    bool denied = false;
  };
  // These three are called with the lock held.
  bool judge(Process& process, const sorvanel_core::rules::set::RuleSet& rules);
  std::vector<identity::Token> list() const;
  void send_list(const Send& send) const;

  const std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::map<identity::Token, Process> processes_;
  std::deque<identity::Token> order_;
  // The generation of the rules every process was last held against.
  std::uint64_t generation_ = 0;
};

}  // namespace sorvanel_agent
