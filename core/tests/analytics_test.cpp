/*
 * Tests the usage-event store through the files it leaves in a temporary folder: the consent
 * answer, the install id and the event lines. The fixture builds a new folder and store for each
 * of its tests, so nothing carries over between them. An event reaches the disk only while the
 * stored consent reads as yes, so tests that look for events call set_consent(true) before track.
 * The last test covers the process-wide functions, which work on one shared store and need init
 * first.
 */
#include "core/analytics/lib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/tests/temp_dir.h"
#include "platform/testing/file_mode.h"

namespace sorvanel_analytics {
namespace {

namespace fs = std::filesystem;
using sorvanel_core::testing::TempDir;

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference ask fs::exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the store
// reads it. Earlier content is truncated.
void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Parses into ordered_json because plain nlohmann::json sorts its keys, which would hide a change
// in the stored order.
std::vector<std::string> keys_of(const std::string& line) {
  std::vector<std::string> keys;
  const auto object = nlohmann::ordered_json::parse(line);
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class AnalyticsStore : public testing::Test {
 protected:
  // Must stay above store_, whose initializer uses the folder.
  TempDir dir_;
  Store store_{dir_ / "sorvanel.db", "2.4"};
};

TEST_F(AnalyticsStore, OnlyAPlainYesOrNoIsAnAnswer) {
  // Spaces and line ends around the answer are ignored but letter case is not: "  yes\n" is a yes,
  // "Yes" is not.
  struct Case {
    std::optional<std::string> content;
    Consent expected;
  } cases[] = {
      {std::nullopt, Consent::Unknown}, {"Yes", Consent::Unknown},   {"maybe", Consent::Unknown},
      {"  yes\n", Consent::Yes},        {"no", Consent::No},         {"\xff\xfe", Consent::Unknown},
  };
  for (const auto& c : cases) {
    // Each case starts without a consent file, which is all the nullopt case needs, and ends
    // without an events file, so no result leaks into the next.
    fs::remove(store_.file("consent"));
    if (c.content) write_file(store_.file("consent"), *c.content);
    EXPECT_EQ(store_.consent(), c.expected) << c.content.value_or("(no file)");
    store_.track(event::AppOpened{});
    EXPECT_EQ(fs::exists(store_.file("events.jsonl")), c.expected == Consent::Yes);
    fs::remove(store_.file("events.jsonl"));
  }
}

TEST_F(AnalyticsStore, StoredLinesKeepTheirKeyOrder) {
  ASSERT_TRUE(store_.set_consent(true));
  store_.track(event::AppOpened{});
  store_.track(event::Prompt{event::Prompt::Outcome::Expired, event::Prompt::Scope::App, event::Prompt::Duration::Once});
  store_.track(event::Prompt{event::Prompt::Outcome::Deny, event::Prompt::Scope::Destination,
                             event::Prompt::Duration::Always});
  store_.track(event::View{Page::Settings});
  std::istringstream lines(read_file(store_.file("events.jsonl")));
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u);
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(got[0]), (Keys{"at", "version", "name"}));
  // An expired prompt stores its outcome alone: the scope and duration given to it are dropped,
  // while the deny line keeps both.
  EXPECT_EQ(keys_of(got[1]), (Keys{"at", "version", "name", "outcome"}));
  EXPECT_EQ(keys_of(got[2]), (Keys{"at", "version", "name", "outcome", "scope", "duration"}));
  const auto deny = nlohmann::json::parse(got[2]);
  EXPECT_EQ(deny["version"], "2.4");
  EXPECT_EQ(deny["scope"], "destination");
  EXPECT_EQ(deny["duration"], "always");
  EXPECT_GT(deny["at"].get<std::uint64_t>(), 1'700'000'000u);
  EXPECT_EQ(nlohmann::json::parse(got[3])["view"], "settings");
  EXPECT_EQ(got[0].find(' '), std::string::npos);
}

TEST_F(AnalyticsStore, HeartbeatLineHoldsEveryPropertyInOrder) {
  // Formats a line directly, with a fixed time and version and no store. Properties left unset
  // here must still appear.
  const std::string line = event_line(event::Heartbeat{.macos = "14.5", .mode = "ask", .appearance = "dark"}, 7, "dev");
  EXPECT_EQ(line.back(), '\n');
  const std::vector<std::string> expected{
      "at", "version", "name", "macos", "mode", "appearance", "website_icons", "popup_flame", "limit_prompts",
      "allow_default_system", "allow_default_browsers", "allow_default_dns", "allow_default_discovery",
      "allow_default_local", "rules_allow", "rules_ask", "rules_deny", "age_days", "agent_uptime_hours",
      "filtering"};
  EXPECT_EQ(keys_of(line), expected);
}

TEST_F(AnalyticsStore, InstallIdIsKeptNormalizedOrMadeAnew) {
  write_file(store_.file("install-id"), "  6F9619FF-8B86-D011-B42D-00C04FC964FF\n");
  auto id = store_.install_id();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  // Normalizing applies to the returned value; the file keeps its spaces and capitals.
  EXPECT_EQ(read_file(store_.file("install-id")), "  6F9619FF-8B86-D011-B42D-00C04FC964FF\n");

  // An empty file counts as having no id: a new one of 36 characters is written without a line
  // end, and the next call returns the same one.
  write_file(store_.file("install-id"), "");
  id = store_.install_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(read_file(store_.file("install-id")), *id);
  EXPECT_EQ(store_.install_id(), id);

  EXPECT_EQ(normalized_uuid("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(normalized_uuid("urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(normalized_uuid("6f9619ff8b86d011b42d00c04fc964ff"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(normalized_uuid("6f9619ff-8b86-d011-b42d-00c04fc964fg"), std::nullopt);
  // The length is right, but the first hyphen comes after nine digits instead of eight.
  EXPECT_EQ(normalized_uuid("6f9619ff8-b86-d011-b42d-00c04fc964ff"), std::nullopt);
}

// With umask 022 a plainly created file would be readable by others, so 0600 has to come from the
// store itself.
TEST_F(AnalyticsStore, EveryFileIsItsOwnersOnly) {
  using sorvanel_platform::testing::make_loose;
  using sorvanel_platform::testing::mode_of;
  ::umask(022);
  struct Case {
    const char* file;
    std::function<void()> write;
  } cases[] = {
      {"consent", [&] { ASSERT_TRUE(store_.set_consent(true)); }},
      {"install-id", [&] { ASSERT_TRUE(store_.install_id()); }},
      {"events.jsonl", [&] { store_.track(event::AppOpened{}); }},
  };
  for (const auto& c : cases) {
    // Consent must be yes again for each case, or track would write no file to check.
    ASSERT_TRUE(store_.set_consent(true));
    fs::remove(store_.file(c.file));
    c.write();
    EXPECT_EQ(mode_of(store_.file(c.file)), 0600u) << c.file << ", made anew";
    make_loose(store_.file(c.file));
    // This write meets an existing file with loosened rights and has to tighten them, even when
    // the install id inside stays as it is.
    c.write();
    EXPECT_EQ(mode_of(store_.file(c.file)), 0600u) << c.file << ", left open by an older build";
  }
}

TEST_F(AnalyticsStore, WithdrawingDeletesTheStoredEvents) {
  ASSERT_TRUE(store_.set_consent(false));  // no events file yet: no error
  ASSERT_TRUE(store_.set_consent(true));
  store_.track(event::AppOpened{});
  ASSERT_TRUE(fs::exists(store_.file("events.jsonl")));
  ASSERT_TRUE(store_.set_consent(false));
  EXPECT_EQ(read_file(store_.file("consent")), "no");
  EXPECT_FALSE(fs::exists(store_.file("events.jsonl")));
}

// Relies on no earlier test in the same process having called init, since the store is shared by
// the whole process.
TEST(AnalyticsProcess, NothingBeforeInitAndTheFirstInitStays) {
  EXPECT_EQ(store(), nullptr);
  EXPECT_EQ(consent(), Consent::Unknown);
  EXPECT_EQ(set_consent(true).error(), "analytics is not initialised");
  EXPECT_EQ(install_id().error(), "analytics is not initialised");
  track(event::AppOpened{});

  TempDir first, second;
  init(first / "sorvanel.db");
  init(second / "sorvanel.db");
  ASSERT_NE(store(), nullptr);
  EXPECT_EQ(store()->database(), first / "sorvanel.db");
  EXPECT_EQ(store()->version(), "dev");  // a test program has no bundle
  // init creates the install id itself; the ignored second call leaves no file in its folder.
  EXPECT_TRUE(fs::exists(first / "install-id"));
  EXPECT_FALSE(fs::exists(second / "install-id"));
}

}  // namespace
}  // namespace sorvanel_analytics
