/*
 * Checks the small value types behind an event: the name shown for a program key, equality and
 * hashing of keys, conversion of system times to milliseconds, and the words for directions. The
 * tests share no state and can run in any order.
 */
#include "core/event.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace sorvanel_core::event {
namespace {

AppKey key(std::optional<std::string> path, std::optional<std::string> signing = std::nullopt) {
  return AppKey{.team_id = std::nullopt, .signing_id = std::move(signing), .path = std::move(path)};
}

TEST(DisplayName, FollowsBundlesComponentsAndSigningIdentifier) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> signing;
    std::string want;
  };
  // The outermost bundle gives the name, so Bar.app inside Foo.app yields Foo. Elsewhere the path
  // is read from its end, passing over versions and general folder names:
  // /usr/local/lib/tool/1.2/bin drops bin, then 1.2, and gives tool. If nothing is left the
  // signing identifier is used, then Unknown.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Unknown"},
      {std::nullopt, "com.apple.Safari", "Safari"},
      {"/Applications/Mail.app/Contents/MacOS/Mail", std::nullopt, "Mail"},
      {"/Applications/Foo.app/Contents/Frameworks/Bar.app/Contents/MacOS/Bar", std::nullopt, "Foo"},
      {"/x/.app/y", std::nullopt, ""},
      {"/Applications/Mail.App/Contents/MacOS/Mail", std::nullopt, "Mail"},
      {"/opt/homebrew/Cellar/node/22.1.0/bin/node", std::nullopt, "node"},
      {"/usr/local/lib/tool/1.2/bin", std::nullopt, "tool"},
      {"/bin/", "com.example.tool", "com.example.tool"},
      {"/bin/", std::nullopt, "Unknown"},
      {"/usr/bin/", std::nullopt, "usr"},
      {"/opt/tool/2", std::nullopt, "tool"},
      {"/x/latest/current/versions", std::nullopt, "x"},
      {"/System/com.apple.WebKit.Networking", std::nullopt, "WebKit.Networking"},
      {std::nullopt, "com.apple.", ""},
      {std::nullopt, "com.apple", "com.apple"},
      {"", std::nullopt, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key(c.path, c.signing).display_name(), c.want)
        << "path " << c.path.value_or("(none)") << " signing " << c.signing.value_or("(none)");
  }
}

TEST(AppKey, AbsentAndEmptyFieldsDiffer) {
  AppKey absent{};
  AppKey empty{.team_id = "", .signing_id = std::nullopt, .path = std::nullopt};
  EXPECT_NE(absent, empty);
  // Both keys must fit in one map, or programs with an empty team and with no team would share an
  // id.
  std::unordered_map<AppKey, int> ids{{absent, 1}, {empty, 2}};
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.at(empty), 2);
}

TEST(Timestamp, ConvertsSystemTimesAndClampsBefore1970) {
  EXPECT_EQ(Timestamp::from_timespec(1, 999'999'999).ms, 1999);
  // Minus one second plus half a second is -500 ms, which is clamped to 0.
  EXPECT_EQ(Timestamp::from_timespec(-1, 500'000'000).ms, 0);
  using namespace std::chrono;
  EXPECT_EQ(Timestamp::from_system(system_clock::time_point(milliseconds(-5))).ms, 0);
  // 1234.567 ms loses its fraction and is not rounded up.
  EXPECT_EQ(Timestamp::from_system(system_clock::time_point(microseconds(1'234'567))).ms, 1234);
  EXPECT_GT(Timestamp::now().ms, 1'700'000'000'000);
}

TEST(Direction, Words) {
  // A new direction is not covered until it is added to this list.
  for (Direction d : {Direction::Any, Direction::Inbound, Direction::Outbound}) {
    EXPECT_EQ(direction_from_word(to_word(d)), d);
  }
  EXPECT_FALSE(direction_from_word("sideways"));
}

}  // namespace
}  // namespace sorvanel_core::event
