/*
 * Chooses the question on show from the agent's list and the ids settled so far. Both updates, a
 * new list and a settled id, end in choose_current, so the choice fits the new state when they
 * return. The choice is kept as an id and looked up in the list by current(), because replacing
 * the vector invalidates pointers into it.
 */
#include "prompt/queue.h"

#include <algorithm>
#include <iterator>

namespace sorvanel_prompt::queue {

void Queue::replace(std::vector<protocol::Question> questions) {
  // Has to come before the move below, which empties `questions`. An id dropped here counts as
  // unsettled if a later list brings it back.
  std::erase_if(settled_, [&](std::uint64_t id) {
    return std::none_of(questions.begin(), questions.end(),
                        [id](const protocol::Question& q) { return q.id == id; });
  });
  questions_ = std::move(questions);
  choose_current();
}

void Queue::settle(std::uint64_t id) {
  settled_.insert(id);
  choose_current();
}

// The pointer is good until the next replace.
const protocol::Question* Queue::current() const { return current_ ? find(*current_) : nullptr; }

const protocol::Question* Queue::find(std::uint64_t id) const {
  const auto it = std::find_if(questions_.begin(), questions_.end(),
                               [id](const protocol::Question& q) { return q.id == id; });
  return it == questions_.end() ? nullptr : &*it;
}

void Queue::choose_current() {
  // The lookup matters after replace, the settled check after settle. With 1, 2, 3 listed and 1 on
  // show, settle(1) moves on to 2; a new list 3, 2 then keeps 2.
  if (current_ && find(*current_) != nullptr && !settled_.contains(*current_)) return;
  const auto next = std::find_if(questions_.begin(), questions_.end(),
                                 [&](const protocol::Question& q) { return !settled_.contains(q.id); });
  current_ = next == questions_.end() ? std::nullopt : std::optional(next->id);
}

}  // namespace sorvanel_prompt::queue
