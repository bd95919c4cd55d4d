// The programs whose every flow the agent's rules deny, for the extension:
// it refuses their flows by itself whenever the agent's answer does not come
// in time (a flood on a busy machine), so that a program the user blocked
// stays blocked however late the agent is. The list names programs as the
// rules do (path, signing identifier, team, class, folder), so it holds for
// every process of them, those the agent has not seen yet among them; the
// extension names a flow's program from its audit token as the agent does.
// It is worked out again when the rules change, and sent whole whenever it
// changes and to each new subscription.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/rules/decider.h"
#include "core/rules/engine.h"
#include "platform/xpc/dictionary.h"

namespace sorvanel_agent {

class DeniedPrograms {
 public:
  using Send = std::function<void(const sorvanel_platform::xpc::Dictionary&)>;
  using Clock = std::function<sorvanel_core::event::Timestamp()>;

  explicit DeniedPrograms(std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider,
                          Clock clock = sorvanel_core::event::Timestamp::now);

  // The rules in force changed: `send` gets the list when it changed.
  void rules_changed(const Send& send);
  // The list as it stands, for a new subscription; nothing while it is empty.
  void resend(const Send& send);

 private:
  // Called with the lock held: the list of the rules in force now.
  sorvanel_core::rules::engine::DeniedPrograms current() const;

  const std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider_;
  const Clock clock_;
  std::mutex mutex_;
  // The list last sent.
  sorvanel_core::rules::engine::DeniedPrograms sent_;
};

}  // namespace sorvanel_agent
