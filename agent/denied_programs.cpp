/*
 * Works out the engine's denied list at the clock's time and keeps the last one in sent_, so that
 * rules_changed sends only a list that differs.
 */
#include "agent/denied_programs.h"

#include "extension/messages.h"

namespace sorvanel_agent {

DeniedPrograms::DeniedPrograms(std::shared_ptr<sorvanel_core::rules::decider::FlowDecider> decider, Clock clock)
    : decider_(std::move(decider)), clock_(std::move(clock)) {}

sorvanel_core::rules::engine::DeniedPrograms DeniedPrograms::current() const {
  return decider_->rules()->engine().denied_programs(clock_());
}

void DeniedPrograms::rules_changed(const Send& send) {
  // Held through the send, so concurrent callers cannot deliver their lists in another order than
  // sent_ took them.
  std::lock_guard lock(mutex_);
  auto list = current();
  if (list == sent_) return;
  sent_ = std::move(list);
  send(sorvanel_extension::makeDeniedProgramsMessage(sent_));
}

void DeniedPrograms::resend(const Send& send) {
  std::lock_guard lock(mutex_);
  sent_ = current();
  if (!sent_.empty()) send(sorvanel_extension::makeDeniedProgramsMessage(sent_));
}

}  // namespace sorvanel_agent
