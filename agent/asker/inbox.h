// The asker's inbox: what the decision path, the rule watcher and the
// prompt's relay threads tell the asker thread, and the handle through
// which the decision path reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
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
// The link to the extension that paused the queued flows dropped: they are
// gone with it.
struct LinkLost {};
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
                                  message::PromptEnded, message::LinkLost>;
using Inbox = sorvanel_core::Channel<AskerMessage>;

// The sending end the decision path holds. Sending never blocks; a send to
// an asker that is gone (or not started) is dropped.
//
// The end of a flow matters to the asker only when it was asked about that
// flow: the handle remembers the flows it passed on, and only their ends
// reach the asker, so that every closed flow does not wake its thread.
// Past kTrackedFlows flows passed on and not yet ended it passes on every
// end, until those it remembers have all ended.
//
// Each link to the extension asks through a handle of its own
// (for_new_link); once that link is lost, its flows are gone: the asker
// drops them, and questions about them that were still on their way are
// not passed on. Links follow one another, one at a time.
class AskerHandle {
 public:
  static constexpr std::size_t kTrackedFlows = 4096;

  AskerHandle() = default;
  explicit AskerHandle(Inbox::Sender inbox)
      : inbox_(std::move(inbox)), asked_(std::make_shared<Asked>()) {}

  // A handle for the next link, sharing this one's inbox and flows.
  AskerHandle for_new_link() const {
    AskerHandle out = *this;
    if (!inbox_) return out;
    std::lock_guard lock(asked_->mutex);
    out.link_ = ++asked_->links;
    return out;
  }

  void ask(sorvanel_core::event::NewFlow flow, sorvanel_core::rules::decider::Asked asked) const {
    if (!inbox_) return;
    // Sent under the lock, so that it cannot overtake the news of its
    // link's loss.
    std::lock_guard lock(asked_->mutex);
    if (link_ != 0 && link_ <= asked_->lost) return;
    if (asked_->flows.size() < kTrackedFlows) {
      asked_->flows.insert(flow.id);
    } else {
      asked_->overflowed = true;
    }
    (void)inbox_->send(message::Ask{std::move(flow), std::move(asked)});
  }
  void flow_closed(const sorvanel_core::event::FlowUuid& flow) const {
    if (!inbox_) return;
    {
      std::lock_guard lock(asked_->mutex);
      const bool known = asked_->flows.erase(flow) > 0;
      const bool overflowed = asked_->overflowed;
      if (asked_->flows.empty()) asked_->overflowed = false;
      if (!known && !overflowed) return;
    }
    (void)inbox_->send(message::FlowClosed{flow});
  }
  // This handle's link dropped (once is enough; a handle of no link does
  // nothing).
  void link_lost() const {
    if (!inbox_ || link_ == 0) return;
    std::lock_guard lock(asked_->mutex);
    if (link_ <= asked_->lost) return;
    asked_->lost = link_;
    asked_->flows.clear();
    asked_->overflowed = false;
    (void)inbox_->send(message::LinkLost{});
  }

 private:
  struct Asked {
    std::mutex mutex;
    std::unordered_set<sorvanel_core::event::FlowUuid> flows;
    bool overflowed = false;  // some asked flows are not in `flows`
    std::uint64_t links = 0;  // the last link's number
    std::uint64_t lost = 0;   // links up to this one are lost
  };
  std::optional<Inbox::Sender> inbox_;
  std::shared_ptr<Asked> asked_;
  std::uint64_t link_ = 0;
};

}  // namespace sorvanel_agent::asker
