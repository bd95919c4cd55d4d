/*
 * Checks each alternative of Event for its index in the variant and for the timestamp time_of
 * picks from it.
 */
#include "core/writer_event.h"

#include <gtest/gtest.h>

namespace sorvanel_core::event {
namespace {

TEST(WriterEvent, VariantsKeepTheirOrderAndTheTimeThatCounts) {
  NewFlow flow;
  flow.protocol = rules::types::Protocol::tcp();
  flow.time = Timestamp{100};

  Stats stats;
  stats.time = Timestamp{200};
  stats.flow = flow;  // the flow's own start does not count for a report
  Closed closed;
  closed.time = Timestamp{300};

  // Rows stand in the variant's declaration order, since the loop compares each row's position
  // with index(): Verdict, declared seventh, must give 6.
  const std::vector<std::pair<Event, std::int64_t>> cases = {
      {FlowNew{flow}, 100},
      {stats, 200},
      {closed, 300},
      {Dns{{}, Timestamp{400}}, 400},
      {Named{FlowUuid{}, "example.com", Timestamp{500}}, 500},
      {Nameless{FlowUuid{}, Timestamp{600}}, 600},
      {Verdict{FlowUuid{}, 7, rules::types::Action::Deny, Timestamp{700}}, 700},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(time_of(cases[i].first).ms, cases[i].second) << i;
  }
}

}  // namespace
}  // namespace sorvanel_core::event
