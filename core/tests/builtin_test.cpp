/*
 * Checks how programs are sorted into classes, which classes a rule covers, and which rules are
 * built in. An App carries team, signing name, path and a vendor flag; app_class() derives the
 * class from these, and class_covers() says whether a rule for a class applies to it. The built-in
 * rules come in a fixed group order that switches can thin out or extend. The closing test covers
 * the system's name as read from os-release text.
 */
#include "core/apple.h"
#include "core/rules/builtin.h"
#include "core/rules/flow.h"

#include <gtest/gtest.h>

namespace sorvanel_core::rules {
namespace {

using flow::App;
using flow::AppClass;

TEST(AppClass, FollowsVendorFlagTeamAndBrowserTable) {
  struct Case {
    const char* team;
    const char* signing;
    const char* path;
    bool apple;
    AppClass want;
  };
  // The path alone makes nothing a system program: /System/Library/x without the flag is Unsigned.
  // With the flag, a system folder usually gives System, yet curl and launchd stay Signed while
  // sshd beside launchd is System. A browser needs a known signing name, so the same team with
  // com.google.Chrome.other is only Signed.
  const Case cases[] = {
      {"", "com.apple.curl", "/usr/bin/curl", true, AppClass::Signed},
      {"", "com.apple.mDNSResponder", "/usr/sbin/mDNSResponder", true, AppClass::System},
      {"", "com.apple.Foo", "/System/Library/CoreServices/Foo.app/Contents/MacOS/Foo", true,
       AppClass::System},
      {"", "com.apple.Safari", "/Applications/Safari.app/Contents/MacOS/Safari", true,
       AppClass::Browser},
      {"", "com.apple.Music", "/Applications/Music.app/Contents/MacOS/Music", true, AppClass::Signed},
      {"", "com.apple.tool", "/Users/someone/Applications/Tool", true, AppClass::Signed},
      {"EQHXZ8M8AV", "com.google.Chrome.helper", "/x", false, AppClass::Browser},
      {"EQHXZ8M8AV", "com.google.Chrome.other", "/x", false, AppClass::Signed},
      {"", "", "/System/Library/x", false, AppClass::Unsigned},
      {"", "", "", true, AppClass::Signed},
      {"", "", "/sbin/launchd", true, AppClass::Signed},
      {"", "", "/sbin/sshd", true, AppClass::System},
  };
  for (const Case& c : cases) {
    App app{c.team, c.signing, c.path, c.apple};
    EXPECT_EQ(app.app_class(), c.want) << c.path << " " << c.signing;
  }
}

// Coverage runs one way: a Signed rule takes in browsers, but a Browser rule does not take in
// other signed programs, and a Signed rule leaves out System. Team is not a class, so it covers
// none here.
TEST(AppClass, ClassRulesCoverBrowsersAsSigned) {
  using K = types::AppMatch::Kind;
  EXPECT_TRUE(flow::class_covers(K::Signed, AppClass::Browser));
  EXPECT_TRUE(flow::class_covers(K::Browser, AppClass::Browser));
  EXPECT_FALSE(flow::class_covers(K::Browser, AppClass::Signed));
  EXPECT_FALSE(flow::class_covers(K::Signed, AppClass::System));
  EXPECT_TRUE(flow::class_covers(K::Unsigned, AppClass::Unsigned));
  EXPECT_FALSE(flow::class_covers(K::Team, AppClass::Signed));
}

// The version folder 1.7 becomes *, so a program keeps its identity across updates. A missing team
// turns into an empty string.
TEST(App, FromKeyNormalizesThePath) {
  const App app = App::from_key({std::nullopt, "jq", "/opt/homebrew/Cellar/jq/1.7/bin/jq"}, false);
  EXPECT_EQ(app, (App{"", "jq", "/opt/homebrew/Cellar/jq/*/bin/jq", false}));
  EXPECT_EQ(App::signed_app("T", "S", "/usr/local/Cellar/a/1/a"),
            (App{"T", "S", "/usr/local/Cellar/a/*/a", false}));
}

TEST(SystemFolders, PrefixRules) {
  for (const char* yes : {"/usr/libexec/tool", "/Library/Apple/System/Library/Foo", "/System/x",
                          "/bin/sh", "/sbin/ping", "/usr/bin/curl"}) {
    EXPECT_TRUE(apple::in_system_folder(yes)) << yes;
  }
  // The folders themselves do not count, only what lies below them, and /usr/local is excepted
  // from /usr.
  for (const char* no : {"/usr/local/bin/tool", "/usr", "/bin", "/opt/x", "/Library/x", ""}) {
    EXPECT_FALSE(apple::in_system_folder(no)) << no;
  }
}

// Keeps order and repeats, so the three dns rules show up as three entries.
std::vector<std::string> ids(const std::vector<types::Rule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.id.name);
  return out;
}

TEST(Builtin, DefaultsInGroupOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(builtin::defaults({})), (V{"system", "browsers", "dns", "dns", "dns", "discovery"}));
  // Without switches dns is on and local is off. Of two entries for one group the first wins:
  // {"local", true} holds and the later false changes nothing.
  const builtin::Switch sw[] = {{"local", true}, {"dns", false}, {"local", false}};
  EXPECT_EQ(ids(builtin::defaults(sw)), (V{"system", "browsers", "discovery", "local"}));
  const auto rules = builtin::defaults({});
  // Indexes 2 to 4 are the dns group: two rules by port and one by program path.
  EXPECT_EQ(rules[2].ports, (types::PortRange{53, 53}));
  EXPECT_EQ(rules[3].ports, (types::PortRange{853, 853}));
  EXPECT_EQ(rules[4].app, types::AppMatch::exact_path("/usr/sbin/mDNSResponder"));
  for (const auto& r : rules) {
    EXPECT_EQ(r.action, types::Action::Allow);
    // An empty result from check() is what a valid rule gives.
    EXPECT_FALSE(r.check()) << r.id.debug();
  }
}

TEST(Builtin, ProtectedRuleCoversTheMakersTeam) {
  const auto p = builtin::protected_rules();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].id, types::RuleId::builtin("sorvanel"));
  EXPECT_EQ(p[0].app, types::AppMatch::team("QJ3TXW8KLM"));
  EXPECT_EQ(p[0].dest, types::DestMatch::any());
  // With no port, protocol or expiry the rule holds for all the team's traffic, for good.
  EXPECT_FALSE(p[0].ports || p[0].protocol || p[0].expires_ms);
}

}  // namespace
}  // namespace sorvanel_core::rules

namespace sorvanel_core {
namespace {

TEST(VendorName, AsTheOsReleaseFileNamesTheSystem) {
  struct Case {
    const char* text;
    const char* name;
  };
  // NAME is used rather than PRETTY_NAME, and ID, capitalized, when NAME is missing. A trailing
  // "Linux" or "GNU/Linux" is dropped, quotes and escapes are undone, and NAMED must not be taken
  // for NAME. With nothing usable the answer is "Linux".
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n", "Debian"},
      {"NAME=Ubuntu\nID=ubuntu\n", "Ubuntu"},
      {"NAME='Fedora Linux'\r\nID=fedora\r\n", "Fedora"},
      {"ID=alpine\n", "Alpine"},
      {"PRETTY_NAME=\"My \\\"own\\\" OS\"\nNAME=\"My \\\"own\\\" OS\"\n", "My \"own\" OS"},
      {"NAMED=x\nID=\n", "Linux"},
      {"", "Linux"},
  };
  for (const Case& c : cases) EXPECT_EQ(apple::vendor_name_of(c.text), c.name) << c.text;
  // This reads the machine running the test, so no exact name can be expected.
  EXPECT_FALSE(apple::vendor_name().empty());
  EXPECT_NE(apple::vendor_name(), "Apple");
}

}  // namespace
}  // namespace sorvanel_core
