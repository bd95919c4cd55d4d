/*
 * Checks the message writer and parser against each other, with no sockets. One response holding a
 * PTR, an SRV, a TXT and an A record is written, read back field by field, then cut at each
 * shorter length. The remaining tests cover names the writer refuses and how TXT values are looked
 * up.
 */
#include "platform/mdns/message.h"

#include <gtest/gtest.h>

namespace sorvanel_platform::mdns {
namespace {

std::vector<std::uint8_t> sample_response() {
  MessageWriter w(true);
  // Given as labels because the first one contains a dot; labels_of would split it in two. Once
  // parsed and joined, the name no longer shows which dots separated labels.
  const Labels instance{"Living.Room", "_airplay", "_tcp", "local"};
  EXPECT_TRUE(w.add_ptr(labels_of("_airplay._tcp.local."), 4500, instance));
  EXPECT_TRUE(w.add_srv(instance, 120, 7000, labels_of("speaker.local")));
  EXPECT_TRUE(w.add_txt(instance, 4500, {{"model", "AudioAccessory5,1"}, {"flag", std::nullopt}}));
  EXPECT_TRUE(w.add_address(labels_of("speaker.local"), 120, std::vector<std::uint8_t>{192, 168, 1, 9}));
  return w.bytes();
}

TEST(MdnsMessage, RecordsReadBackAsWritten) {
  const auto msg = parse_message(sample_response());
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->response);
  ASSERT_EQ(msg->records.size(), 4u);
  EXPECT_EQ(msg->records[0].type, kTypePtr);
  EXPECT_EQ(msg->records[0].target, "Living.Room._airplay._tcp.local");
  EXPECT_EQ(msg->records[1].port, 7000);
  EXPECT_EQ(msg->records[1].target, "speaker.local");
  EXPECT_EQ(msg->records[2].txt, (std::vector<TxtEntry>{{"model", "AudioAccessory5,1"}, {"flag", std::nullopt}}));
  EXPECT_EQ(msg->records[3].address, (std::vector<std::uint8_t>{192, 168, 1, 9}));
}

TEST(MdnsMessage, EveryTruncationFails) {
  const auto bytes = sample_response();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(parse_message(std::span(bytes).first(n))) << n;
  }
}

TEST(MdnsMessage, UnwritableNamesAreRefused) {
  MessageWriter w(false);
  EXPECT_FALSE(w.add_question({"a", "", "local"}, kTypePtr));
  // 64 bytes is one over the longest label allowed.
  EXPECT_FALSE(w.add_question({std::string(64, 'x'), "local"}, kTypePtr));
  EXPECT_EQ(w.questions(), 0u);
}

TEST(MdnsMessage, TxtValueIsCaseBlindFirstAndUtf8Only) {
  ResolvedService s;
  // The byte 0xff never occurs in UTF-8. A key present without readable text still differs from a
  // missing key, which gives nullopt.
  s.txt = {{"MODEL", "first"}, {"model", "second"}, {"bad", "\xff\xfe"}, {"bare", std::nullopt}};
  EXPECT_EQ(s.txt_value("model"), "first");
  EXPECT_EQ(s.txt_value("bad"), "");
  EXPECT_EQ(s.txt_value("bare"), "");
  EXPECT_EQ(s.txt_value("none"), std::nullopt);
}

}  // namespace
}  // namespace sorvanel_platform::mdns
