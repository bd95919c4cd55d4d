// The prompt's pending questions as its UI holds them: the list of the
// agent's last queue message, the question on show, and the questions the
// user has already answered or dismissed here. Lives on the UI thread; the
// caller tells the views about a change after each update.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "prompt/protocol.h"

namespace sorvanel_prompt::queue {

class Queue {
 public:
  // Takes the list of a new queue message: forgets settled ids that it no
  // longer carries, then chooses the current question.
  void replace(std::vector<protocol::Question> questions);

  // Marks a question as answered or dismissed, so that it is never shown
  // again while the agent still lists it, and chooses the current question.
  void settle(std::uint64_t id);

  // The question on show, if any.
  std::optional<std::uint64_t> current_id() const { return current_; }
  const protocol::Question* current() const;

  const std::vector<protocol::Question>& questions() const { return questions_; }

 private:
  // Keeps the current question while it is listed and unsettled; otherwise
  // takes the first unsettled question in the agent's order, or none.
  void choose_current();

  const protocol::Question* find(std::uint64_t id) const;

  std::vector<protocol::Question> questions_;
  std::optional<std::uint64_t> current_;
  std::unordered_set<std::uint64_t> settled_;
};

}  // namespace sorvanel_prompt::queue
