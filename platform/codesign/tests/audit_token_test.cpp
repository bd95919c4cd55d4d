/*
 * Pins down the byte and hex forms of an audit token, which must read back to the same token, and
 * then the tokens made for live processes: the test's own, checked against the ids the system
 * reports, and its parent's.
 */
#include "platform/codesign/audit_token.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace sorvanel_platform::codesign {
namespace {

TEST(AuditToken, IsEightLittleEndianWordsWithThePidAtOffset20) {
  AuditToken token;
  for (std::uint32_t i = 0; i < 8; ++i) token.val[i] = 0x01020300u + i;
  // 4242 is 0x1092, so word 5 is stored as 92 10 00 00 from byte 20, which is character 40 of the
  // hex text.
  token.val[5] = 4242;
  const auto bytes = token.bytes();
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(bytes[20] | bytes[21] << 8 | bytes[22] << 16 | bytes[23] << 24, 4242);
  EXPECT_EQ(AuditToken::from_bytes(bytes), token);
  EXPECT_EQ(AuditToken::from_hex(token.hex()), token);
  EXPECT_EQ(token.hex().substr(40, 8), "92100000");

  // Lengths of 31 and 33 bytes both fail, and hex text of the right length must still hold hex
  // digits.
  EXPECT_FALSE(AuditToken::from_bytes(std::span(bytes).first(31)));
  std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0);
  EXPECT_FALSE(AuditToken::from_bytes(longer));
  EXPECT_FALSE(AuditToken::from_hex(std::string(64, 'g')));
  EXPECT_FALSE(AuditToken::from_hex("00"));
}

TEST(AuditToken, OfARunningProcessCarriesItsIdsAndStartTime) {
  auto token = token_for_process(getpid());
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->pid(), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(token->val[1], geteuid());
  EXPECT_EQ(token->val[2], getegid());
  EXPECT_EQ(token_for_process(getpid()), token);  // the same instance, the same token

  auto parent = token_for_process(getppid());
  ASSERT_TRUE(parent);
  EXPECT_NE(parent->pid_version(), 0u);
  EXPECT_FALSE(token_for_process(0));
  EXPECT_FALSE(token_for_process(-1));
}

}  // namespace
}  // namespace sorvanel_platform::codesign
