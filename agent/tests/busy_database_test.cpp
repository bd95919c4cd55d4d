// Everything at once on one database while another program keeps opening,
// reading and closing it: the flow source replays its scenario round after
// round into SorvanelExtension; SorvanelAgent decides the flows and asks the
// stand-in prompt about those its ask rules name; the window app shows the
// database on a private X server; and sqlite3 reads a row of the database
// many times a second. In the end every flow played is in the file with its
// verdict, every answer is a rule there, and the agent's last word, that it
// saved all it received, is true.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string_view>

#include "agent/tests/whole_road.h"
#include "core/rules/store.h"
#include "extension/event_server.h"
#include "fire/tests/xvfb.h"

namespace sorvanel_agent {
namespace {

using sorvanel_platform::testing::ChildProcess;
using whole_road::now_ms;
using whole_road::ReadOn;
using whole_road::WholeRoad;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace types = sorvanel_core::rules::types;

// The outside program: Debian's command-line shell of SQLite.
constexpr const char* kOutsideProgram = "/usr/bin/sqlite3";
// How long the scenario is played round after round, and when a second ask
// rule is stored, so that one question comes long after the outside program
// began.
constexpr auto kPlaying = 18s;
constexpr auto kSecondAskAfter = 9s;

bool on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path folder(rest.substr(0, colon));
    if (::access((folder / name).c_str(), X_OK) == 0) return true;
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return false;
}

// What tells a flow of the scenario from the others in the flows table.
struct PlayedFlow {
  std::string path;
  int port = 0;
  int protocol = 0;
  int direction = 0;
};

std::map<std::string, PlayedFlow> scenario_flows(const fs::path& file) {
  std::ifstream in(file);
  const auto scenario = nlohmann::json::parse(in);
  std::map<std::string, PlayedFlow> flows;
  for (const auto& flow : scenario.at("flows")) {
    const auto& program = scenario.at("programs").at(flow.at("program").get<std::string>());
    flows[flow.at("name").get<std::string>()] = {program.at("path").get<std::string>(), flow.at("port").get<int>(),
                                                 flow.at("protocol") == "udp" ? 17 : 6,
                                                 flow.at("direction") == "in" ? 1 : 2};
  }
  return flows;
}

// The text under `key`, empty when there is none.
std::string text_of(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() || !it->is_string() ? std::string() : it->get<std::string>();
}

std::vector<std::string> texts(const std::vector<ReadOn::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text);
  return out;
}

// The verdict the agent records for a result of the flow source.
std::string verdict_of(const std::string& result) {
  if (result == "allowed") return "allow";
  if (result == "dropped") return "deny";
  return "(" + result + ")";
}

struct BusyDatabase : WholeRoad {
  // One replay of the scenario, from before it started to after it ended.
  struct Round {
    std::int64_t start_ms;
    std::int64_t end_ms;
    std::map<std::string, std::string> results;
  };

  std::optional<sorvanel_fire::testing::Xvfb> xvfb;
  std::unique_ptr<ReadOn> extension;
  std::unique_ptr<ChildProcess> agent;
  std::vector<std::string> agent_lines;
  std::unique_ptr<ReadOn> window;
  std::atomic<bool> stop{false};
  std::atomic<int> outside_reads{0};
  std::thread outside;

  ~BusyDatabase() override { stop_outside_program(); }

  // Saves the rule and waits until the agent has read it.
  bool save_and_wait(types::AppMatch app, types::DestMatch dest, types::Action action) {
    save(std::move(app), std::move(dest), action);
    return rules_read(*agent, &agent_lines);
  }

  // The window app, from a link or copy outside the app bundle (so that its
  // main window opens at once and no updater starts), once its window shows.
  bool start_window() {
    xvfb.emplace();
    const fs::path program = dir / "Sorvanel";
    std::error_code linked;
    fs::create_hard_link(SORVANEL_WINDOW_APP, program, linked);
    if (linked) fs::copy_file(SORVANEL_WINDOW_APP, program);
    auto env = environment();
    for (const std::string& setting :
         {"DISPLAY=" + xvfb->display(), std::string("QT_QPA_PLATFORM=xcb"), std::string("QSG_RHI_BACKEND=opengl"),
          std::string("LIBGL_ALWAYS_SOFTWARE=1"), "XDG_CONFIG_HOME=" + (dir / ".config").string(),
          "XDG_CACHE_HOME=" + (dir / ".cache").string()}) {
      env.push_back(setting);
    }
    window = std::make_unique<ReadOn>(std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"" + program.string() + "\" 2>&1"}, env));
    for (int i = 0; i < 300; ++i) {
      if (!sorvanel_fire::testing::mapped_windows(xvfb->display()).empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Runs the outside program over and over, each time a new process that
  // opens the database read-write, reads a row and closes it.
  void start_outside_program() {
    outside = std::thread([this] {
      while (!stop) {
        ChildProcess sqlite(kOutsideProgram, {"-cmd", ".timeout 5000", db.string(), "SELECT COUNT(*) FROM flows;"},
                            environment());
        while (sqlite.read_line(10s)) {
        }
        if (sqlite.wait() == 0) ++outside_reads;
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void stop_outside_program() {
    stop = true;
    if (outside.joinable()) outside.join();
  }

  Round play_round() {
    Round round{now_ms(), 0, {}};
    round.results = replay();
    round.end_ms = now_ms();
    return round;
  }

  struct Question {
    std::string path;
    std::string host;
  };
  // The first question of each list the stand-in read, which it answered,
  // by its number.
  std::map<std::uint64_t, Question> answered() {
    std::map<std::uint64_t, Question> out;
    std::ifstream record(dir / "prompt-lines");
    for (std::string line; std::getline(record, line);) {
      const auto message = nlohmann::json::parse(line, nullptr, false);
      if (!message.is_object() || !message.contains("questions") || message["questions"].empty()) continue;
      const auto& first = message["questions"][0];
      out[first.at("id").get<std::uint64_t>()] = {text_of(first, "app_path"), text_of(first, "host")};
    }
    return out;
  }
};

TEST_F(BusyDatabase, EveryFlowAndAnswerIsSavedWhileAnotherProgramOpensAndClosesTheDatabase) {
  if (!fs::exists(kOutsideProgram)) GTEST_SKIP() << kOutsideProgram << " is missing (the sqlite3 package)";
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is missing (the xvfb package)";
  const auto played = scenario_flows(fs::path(FLOW_SCENARIOS) / "browsing.json");

  extension = listening_extension();
  ASSERT_TRUE(extension);
  agent = start(bundled_agent(PROMPT_STANDIN).string());
  ASSERT_TRUE(until(*agent, "Subscribed to", &agent_lines)) << ::testing::PrintToString(agent_lines);
  // gnutls-cli may go nowhere; curl asks about example.com.
  save(types::AppMatch::exact_path("/usr/bin/gnutls-cli"), types::DestMatch::any(), types::Action::Deny);
  ASSERT_TRUE(save_and_wait(types::AppMatch::exact_path("/usr/bin/curl"), types::DestMatch::domain("example.com"),
                            types::Action::Ask))
      << ::testing::PrintToString(agent_lines);
  ASSERT_TRUE(start_window()) << ::testing::PrintToString(texts(window->lines()));
  start_outside_program();

  std::vector<Round> rounds;
  std::optional<std::size_t> second_ask_round;
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < kPlaying) {
    if (!second_ask_round && std::chrono::steady_clock::now() - began >= kSecondAskAfter) {
      // openssl asks about everything.
      EXPECT_TRUE(
          save_and_wait(types::AppMatch::exact_path("/usr/bin/openssl"), types::DestMatch::any(), types::Action::Ask))
          << ::testing::PrintToString(agent_lines);
      second_ask_round = rounds.size();
    }
    rounds.push_back(play_round());
    EXPECT_EQ(rounds.back().results.size(), played.size()) << "round " << rounds.size() - 1;
  }
  stop_outside_program();
  ASSERT_TRUE(second_ask_round);
  ASSERT_GT(rounds.size(), *second_ask_round);
  EXPECT_GE(outside_reads, 10);

  // SIGTERM: the agent's last line says every event it received is saved.
  ::kill(agent->pid(), SIGTERM);
  ASSERT_TRUE(until(*agent, "told to end (signal 15): ending", &agent_lines));
  ASSERT_TRUE(until(*agent, "events received are saved", &agent_lines)) << ::testing::PrintToString(agent_lines);
  EXPECT_TRUE(std::regex_search(agent_lines.back(), std::regex(" all \\d+ events received are saved \\(")))
      << agent_lines.back();
  for (const std::string& line : drain(*agent)) ADD_FAILURE() << "after the last line: " << line;
  EXPECT_EQ(agent->wait(), 143);
  const std::vector<std::string> window_lines = texts(window->lines());
  window.reset();
  // When the agent did not answer in time the extension let flows go on by
  // itself for a while, without asking: the agent recorded them with its own
  // verdict, which the flow source never saw.
  std::vector<std::int64_t> unasked_ms;
  for (const auto& line : extension->lines()) {
    if (missed_a_reply({line.text})) unasked_ms.push_back(line.read_ms);
  }
  const auto unasked = [&](const Round& round) {
    const std::int64_t back_off =
        std::chrono::duration_cast<std::chrono::milliseconds>(sorvanel_extension::EventServer::back_off).count();
    return std::ranges::any_of(unasked_ms, [&](std::int64_t ms) {
      return round.end_ms >= ms - 1000 && round.start_ms <= ms + back_off + 1000;
    });
  };
  extension.reset();

  // Neither saw its database fail.
  for (const auto& [program, lines] : {std::pair{"agent", agent_lines}, std::pair{"window app", window_lines}}) {
    for (const std::string& line : lines) {
      for (const char* error : {"disk I/O error", "malformed"}) {
        EXPECT_EQ(line.find(error), std::string::npos) << program << ": " << line;
      }
    }
  }

  EXPECT_EQ(integrity(), "ok\n");
  // Every flow of every round, once, with its verdict.
  std::size_t flows = 0;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const bool any_verdict = unasked(rounds[i]);
    for (const auto& [name, result] : rounds[i].results) {
      const PlayedFlow& flow = played.at(name);
      const std::string verdict = any_verdict && result == "allowed" ? "f.verdict IN ('allow', 'deny')"
                                                                     : "f.verdict = '" + verdict_of(result) + "'";
      EXPECT_EQ(count("SELECT COUNT(*) FROM flows f JOIN apps a ON a.id = f.app_id WHERE a.path = '" + flow.path +
                      "' AND f.port = " + std::to_string(flow.port) + " AND f.protocol = " +
                      std::to_string(flow.protocol) + " AND f.direction = " + std::to_string(flow.direction) +
                      " AND f.started_ms BETWEEN " + std::to_string(rounds[i].start_ms) + " AND " +
                      std::to_string(rounds[i].end_ms) + " AND " + verdict),
                1)
          << name << " " << result << " in round " << i;
      ++flows;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM flows"), static_cast<std::int64_t>(flows));
  // The asked flows went on once answered.
  EXPECT_EQ(rounds.front().results.at("curl.example.com"), "allowed");
  EXPECT_EQ(rounds.at(*second_ask_round).results.at("s-client.example.org"), "allowed");

  // Each program was asked once, and each answer is an allow rule of the
  // domain of the host asked about, beside the three rules stored here.
  const auto answers = answered();
  std::multiset<std::string> asked;
  for (const auto& [id, question] : answers) {
    asked.insert(question.path);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE action = 'allow' AND dest_kind = 'domain' AND '" +
                    question.host + "' LIKE '%' || dest_value AND deleted_ms IS NULL"),
              1)
        << question.host;
  }
  EXPECT_EQ(asked, (std::multiset<std::string>{"/usr/bin/curl", "/usr/bin/openssl"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE deleted_ms IS NULL"),
            3 + static_cast<std::int64_t>(answers.size()));
}

}  // namespace
}  // namespace sorvanel_agent
