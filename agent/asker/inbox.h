// The asker's inbox: what the decision path, the rule watcher and the
// prompt's relay threads tell the asker thread, and the handle through
// which the decision path reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/channel.h"
#include "core/event.h"
#include "core/rules/decider.h"
#include "core/writer_event.h"
#include "prompt/protocol.h"

namespace sorvanel_agent::asker {

namespace message {
// A flow the extension holds paused.
struct Ask {
  sorvanel_core::event::NewFlow flow;
  sorvanel_core::rules::decider::Asked asked;
};
struct FlowClosed {
  sorvanel_core::event::FlowUuid flow;
};
struct RulesChanged {};
// A message of the prompt process of that generation.
struct Prompt {
  std::uint64_t generation = 0;
  sorvanel_prompt::protocol::FromPrompt message;
};
// The output of the prompt process of that generation ended.
struct PromptEnded {
  std::uint64_t generation = 0;
};
}  // namespace message

using AskerMessage = std::variant<message::Ask, message::FlowClosed, message::RulesChanged, message::Prompt,
                                  message::PromptEnded>;
using Inbox = sorvanel_core::Channel<AskerMessage>;

// The sending end the decision path holds. Sending never blocks; a send to
// an asker that is gone (or not started) is dropped.
class AskerHandle {
 public:
  AskerHandle() = default;
  explicit AskerHandle(Inbox::Sender inbox) : inbox_(std::move(inbox)) {}

  void ask(sorvanel_core::event::NewFlow flow, sorvanel_core::rules::decider::Asked asked) const {
    if (inbox_) (void)inbox_->send(message::Ask{std::move(flow), std::move(asked)});
  }
  void flow_closed(const sorvanel_core::event::FlowUuid& flow) const {
    if (inbox_) (void)inbox_->send(message::FlowClosed{flow});
  }

 private:
  std::optional<Inbox::Sender> inbox_;
};

}  // namespace sorvanel_agent::asker
