/*
 * Checks how dns_answers turns the raw bytes of a DNS message into named addresses. The messages
 * are put together byte by byte with put16 and put_name: response makes one message with
 * compressed names, and message makes crafted ones from a few Rr records. The tests compare the
 * names, ttls and addresses that come back, or expect an empty result where the message must not
 * be used. Nothing goes over the network, and the tests share no state.
 */
#include "agent/dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvanel_agent::xpc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits of v in network order, high byte first: 0x1234 becomes 0x12, 0x34.
void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Writes a name as labels, each behind its length, closed by a zero byte. A trailing dot adds no
// label, because the step past it ends the loop. An empty name is the zero byte alone, which is
// the root. Labels must stay under 64 bytes, since a length byte with its top two bits set means a
// pointer.
void put_name(Bytes& b, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    b.push_back(static_cast<std::uint8_t>(dot - start));
    b.insert(b.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  b.push_back(0);
}

// A response for `question` with a CNAME to cdn.example.net (owner written
// as a pointer to the question), an A and an AAAA record of the CNAME's
// target, and a TXT record.
Bytes response(const std::string& question) {
  Bytes b;
  put16(b, 0x1234);
  put16(b, 0x8180);
  put16(b, 1);  // questions
  put16(b, 4);  // answers
  put16(b, 0);
  put16(b, 0);
  put_name(b, question);
  put16(b, 1);
  put16(b, 1);
  // CNAME: owner is a pointer to the question name at offset 12.
  put16(b, 0xc00c);
  put16(b, 5);
  put16(b, 1);
  put16(b, 0);
  put16(b, 300);
  Bytes target;
  put_name(target, "cdn.example.net");
  put16(b, static_cast<unsigned>(target.size()));
  const std::size_t target_at = b.size();
  b.insert(b.end(), target.begin(), target.end());
  // A, owner a pointer to the CNAME's target.
  put16(b, 0xc000 | static_cast<unsigned>(target_at));
  put16(b, 1);
  put16(b, 1);
  put16(b, 0);
  put16(b, 60);
  put16(b, 4);
  b.insert(b.end(), {93, 184, 216, 34});
  put16(b, 0xc000 | static_cast<unsigned>(target_at));
  put16(b, 28);
  put16(b, 1);
  // The ttl is 32 bits, high half first: 1 * 65536 + 2. A reader that took only the low half would
  // give 2.
  put16(b, 1);
  put16(b, 2);  // ttl 65538
  put16(b, 16);
  b.insert(b.end(), {0x26, 0x06, 0x28, 0x00, 0x02, 0x20, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1});
  // The TXT record holds no address, so it must add nothing to the answers.
  put16(b, 0xc00c);
  put16(b, 16);
  put16(b, 1);
  put16(b, 0);
  put16(b, 10);
  put16(b, 3);
  b.insert(b.end(), {2, 'h', 'i'});
  return b;
}

// The addresses belong to cdn.example.net, yet they come back under the name that was asked, in
// lower case and without its trailing dot.
TEST(DnsAnswers, AddressesUnderTheAskedName) {
  const auto answers = dns_answers(response("WWW.Example.COM."));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].name, "www.example.com");
  EXPECT_EQ(answers[0].ttl, 60u);
  EXPECT_EQ(answers[0].addr.to_string(), "93.184.216.34");
  EXPECT_EQ(answers[1].name, "www.example.com");
  EXPECT_EQ(answers[1].ttl, 65538u);
  EXPECT_EQ(answers[1].addr.to_string(), "2606:2800:220:1::1");
}

// A record of a crafted answer section; no name compression.
struct Rr {
  std::string owner;
  unsigned type = 1;
  Bytes data;
};

Rr a(const std::string& owner, std::uint8_t last) { return {owner, 1, {192, 0, 2, last}}; }
Rr cname(const std::string& owner, const std::string& target) {
  Bytes data;
  put_name(data, target);
  return {owner, 5, data};
}

// The counts in the header come from the vectors, so header and body agree. Each record gets class
// 1 and a ttl of 30.
Bytes message(unsigned flags, const std::vector<std::string>& questions, const std::vector<Rr>& answers) {
  Bytes b;
  put16(b, 7);
  put16(b, flags);
  put16(b, static_cast<unsigned>(questions.size()));
  put16(b, static_cast<unsigned>(answers.size()));
  put16(b, 0);
  put16(b, 0);
  for (const std::string& q : questions) {
    put_name(b, q);
    put16(b, 1);
    put16(b, 1);
  }
  for (const Rr& rr : answers) {
    put_name(b, rr.owner);
    put16(b, rr.type);
    put16(b, 1);
    put16(b, 0);
    put16(b, 30);
    put16(b, static_cast<unsigned>(rr.data.size()));
    b.insert(b.end(), rr.data.begin(), rr.data.end());
  }
  return b;
}

TEST(DnsAnswers, OnlyASuccessfulAnswerToOneQuestionNamesItsChain) {
  // The low four bits hold the response code, so or-ing in 3 or 2 turns this into a failure while
  // the answer section stays well formed.
  constexpr unsigned response = 0x8180;  // QR, RD, RA, no error
  struct Case {
    const char* label;
    unsigned flags;
    std::vector<std::string> questions;
    std::vector<Rr> answers;
    std::vector<std::string> want;  // "name address"
  };
  const Case cases[] = {
      {"the question's own address", response, {"Example.COM"}, {a("EXAMPLE.com", 1)}, {"example.com 192.0.2.1"}},
      {"a query", 0x0100, {"example.com"}, {a("example.com", 1)}, {}},
      {"a name error", response | 3, {"example.com"}, {a("example.com", 1)}, {}},
      {"a server failure", response | 2, {"example.com"}, {a("example.com", 1)}, {}},
      {"two questions", response, {"example.com", "example.net"}, {a("example.com", 1)}, {}},
      {"the root asked", response, {""}, {a("", 1)}, {}},
      {"an unrelated address beside the answer",
       response,
       {"example.com"},
       {a("example.com", 1), a("tracker.example", 2)},
       {"example.com 192.0.2.1"}},
      {"two aliases deep",
       response,
       {"www.example.com"},
       {cname("www.example.com", "a.cdn.net"), cname("a.cdn.net", "b.cdn.net"), a("b.cdn.net", 3)},
       {"www.example.com 192.0.2.3"}},
      {"an alias of another name",
       response,
       {"example.com"},
       {cname("other.example", "cdn.net"), a("cdn.net", 4)},
       {}},
      {"aliases after the address",
       response,
       {"www.example.com"},
       {a("b.cdn.net", 5), cname("a.cdn.net", "b.cdn.net"), cname("www.example.com", "a.cdn.net")},
       {"www.example.com 192.0.2.5"}},
      {"an alias loop", response, {"x.example"}, {cname("x.example", "y.example"), cname("y.example", "x.example"),
                                                 a("y.example", 6)},
       {"x.example 192.0.2.6"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& answer : dns_answers(message(c.flags, c.questions, c.answers))) {
      got.push_back(answer.name + " " + answer.addr.to_string());
    }
    EXPECT_EQ(got, c.want) << c.label;
  }
}

TEST(DnsAnswers, TcpLengthPrefixAndBrokenMessages) {
  const Bytes plain = response("www.example.com");
  // Over TCP a message comes behind its own length in two bytes, here 121. Both forms must read
  // the same.
  Bytes prefixed;
  put16(prefixed, static_cast<unsigned>(plain.size()));
  prefixed.insert(prefixed.end(), plain.begin(), plain.end());
  EXPECT_EQ(dns_answers(prefixed), dns_answers(plain));

  // Cuts off the length and data of the last record, the TXT one (2 + 3 bytes). The A and AAAA
  // records before it are still whole, but nothing is taken from a message that breaks off.
  Bytes truncated(plain.begin(), plain.end() - 5);
  EXPECT_TRUE(dns_answers(truncated).empty());
  // Bytes 4 and 5 are the question count. The question itself stays in place, so only the count
  // tells the reader that nothing was asked.
  Bytes no_question = plain;
  no_question[4] = 0;
  no_question[5] = 0;
  EXPECT_TRUE(dns_answers(no_question).empty());
  EXPECT_TRUE(dns_answers({}).empty());
  // A pointer that points forward (or at itself) cannot loop the reader.
  Bytes loop = plain;
  // The question's name starts at offset 12, right after the header, so 0xc00c written there
  // points at itself.
  loop[12] = 0xc0;
  loop[13] = 12;
  EXPECT_TRUE(dns_answers(loop).empty());
}

}  // namespace
}  // namespace sorvanel_agent::xpc
