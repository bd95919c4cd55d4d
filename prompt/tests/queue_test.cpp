#include "prompt/queue.h"

#include <gtest/gtest.h>

namespace sorvanel_prompt::queue {
namespace {

using protocol::Question;

std::vector<Question> questions(std::initializer_list<std::uint64_t> ids) {
  std::vector<Question> list;
  for (std::uint64_t id : ids) {
    Question q = Question::demo();
    q.id = id;
    list.push_back(q);
  }
  return list;
}

TEST(Queue, StartsEmptyAndTakesTheFirstQuestion) {
  Queue queue;
  EXPECT_FALSE(queue.current_id());
  EXPECT_EQ(queue.current(), nullptr);
  queue.replace(questions({4, 2, 9}));
  EXPECT_EQ(queue.current_id(), 4u);
  ASSERT_NE(queue.current(), nullptr);
  EXPECT_EQ(queue.current()->id, 4u);
  queue.replace({});
  EXPECT_FALSE(queue.current_id());
}

TEST(Queue, ReplaceKeepsTheQuestionOnShowWhileItIsListed) {
  Queue queue;
  queue.replace(questions({1, 2, 3}));
  queue.settle(1);
  EXPECT_EQ(queue.current_id(), 2u);
  // The same list, and one in which 2 has moved to the end: 2 stays.
  queue.replace(questions({1, 2, 3}));
  EXPECT_EQ(queue.current_id(), 2u);
  queue.replace(questions({3, 5, 2}));
  EXPECT_EQ(queue.current_id(), 2u);
}

TEST(Queue, ReplaceWithoutTheCurrentQuestionTakesTheFirstUnsettledOne) {
  Queue queue;
  queue.replace(questions({1, 2, 3, 4}));
  queue.settle(3);
  EXPECT_EQ(queue.current_id(), 1u);
  queue.replace(questions({3, 4, 2}));
  EXPECT_EQ(queue.current_id(), 4u);
  // Only settled questions left: none is shown.
  queue.settle(4);
  queue.settle(2);
  queue.replace(questions({2, 3}));
  EXPECT_FALSE(queue.current_id());
  EXPECT_EQ(queue.current(), nullptr);
}

TEST(Queue, SettledIdsTheAgentNoLongerListsAreForgotten) {
  Queue queue;
  queue.replace(questions({7}));
  queue.settle(7);
  EXPECT_FALSE(queue.current_id());
  // Still listed (the agent has not processed the answer yet): not shown.
  queue.replace(questions({7}));
  EXPECT_FALSE(queue.current_id());
  queue.replace({});
  // Sent again after the agent dropped it: shown again.
  queue.replace(questions({7}));
  EXPECT_EQ(queue.current_id(), 7u);
}

TEST(Queue, SettleMovesToTheNextUnsettledQuestionOrClears) {
  Queue queue;
  queue.replace(questions({1, 2, 3}));
  queue.settle(2);  // not the current one: 1 stays
  EXPECT_EQ(queue.current_id(), 1u);
  queue.settle(1);
  EXPECT_EQ(queue.current_id(), 3u);
  queue.settle(3);
  EXPECT_FALSE(queue.current_id());
  EXPECT_EQ(queue.questions().size(), 3u);
}

}  // namespace
}  // namespace sorvanel_prompt::queue
