/*
 * Compiles requirement texts and holds them against signing information made by hand, so no store,
 * program file or process is involved. One test pairs a text and a signature with the verdict
 * wanted; the other gives texts that must fail to compile.
 */
#include "platform/codesign/requirement.h"

#include <gtest/gtest.h>

#include "platform/codesign/signing.h"

namespace sorvanel_platform::codesign {
namespace {

constexpr const char* team_rule = "anchor apple generic and certificate leaf[subject.OU] = \"QJ3TXW8KLM\"";
constexpr const char* vendor_rule =
    "anchor apple or (anchor apple generic and certificate leaf[subject.OU] = \"QJ3TXW8KLM\")";
// SigningInformation has no place for certificate fields, so in these cases only the team clause
// can make this rule true.
constexpr const char* store_rule =
    "anchor apple generic and (certificate leaf[subject.OU] = \"ABCDE12345\" or "
    "certificate leaf[field.1.2.840.113635.100.6.1.9])";

SigningInformation signed_by(std::optional<std::string> team, bool vendor = false) {
  return SigningInformation{.main_executable = "/x", .identifier = "com.example.x",
                            .team_identifier = std::move(team), .vendor = vendor};
}

TEST(Requirement, MatchesTeamsAnchorsAndFields) {
  struct Case {
    const char* text;
    SigningInformation info;
    bool want;
  };
  // A vendor signature meets both anchors, a team signature only "anchor apple generic", and one
  // with neither meets no anchor. vendor_rule thus takes a vendor program without a team through
  // its first half, and QJ3TXW8KLM through its second.
  const Case cases[] = {
      {team_rule, signed_by("QJ3TXW8KLM"), true},
      {team_rule, signed_by("ABCDE12345"), false},
      {team_rule, signed_by(std::nullopt), false},   // ad hoc: no team
      {team_rule, signed_by("qj3txw8klm"), false},   // teams compare exactly
      {vendor_rule, signed_by(std::nullopt, true), true},
      {vendor_rule, signed_by("QJ3TXW8KLM"), true},
      {vendor_rule, signed_by("ABCDE12345"), false},
      {store_rule, signed_by("ABCDE12345"), true},
      {store_rule, signed_by("QJ3TXW8KLM"), false},  // no certificate field here
      {"anchor apple generic", signed_by(std::nullopt, true), true},
      {"anchor apple generic", signed_by(std::nullopt), false},
      {"anchor apple", signed_by("QJ3TXW8KLM"), false},
      // "and" binds tighter than "or".
      {"anchor apple or anchor apple generic and certificate leaf[subject.OU] = \"T\"", signed_by("T"), true},
  };
  for (const Case& c : cases) {
    auto requirement = Requirement::compile(c.text);
    ASSERT_TRUE(requirement) << c.text << ": " << requirement.error();
    EXPECT_EQ(requirement->satisfied_by(c.info), c.want)
        << c.text << " with team " << c.info.team_identifier.value_or("(none)");
  }
}

TEST(Requirement, RefusesTextItCannotRead) {
  // Empty text must fail too, so that a rule left blank does not turn into a requirement. The
  // others break at an anchor, a subject field, an open quote or bracket, an operator or an
  // unquoted team.
  for (const char* text : {"", "anchor", "anchor google", "certificate leaf[subject.CN] = \"x\"",
                           "certificate leaf[subject.OU] = \"unterminated", "(anchor apple",
                           "anchor apple and", "anchor apple xor anchor apple generic",
                           "certificate leaf[subject.OU] = team"}) {
    EXPECT_FALSE(Requirement::compile(text)) << text;
  }
}

}  // namespace
}  // namespace sorvanel_platform::codesign
