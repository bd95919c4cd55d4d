// End to end on a private X server: a program inside a bundle with an icon
// of its own connects; at its next start the agent's icon collector stores
// the bundle's icon, and the prompt's question about the program shows it in
// the rounded shape of program icons. The screen is saved as a PNG.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <fstream>
#include <thread>

#include "agent/icons/image.h"
#include "agent/tests/whole_road.h"
#include "core/rules/store.h"
#include "fire/tests/xvfb.h"

namespace sorvanel_agent {
namespace {

using sorvanel_platform::testing::ChildProcess;
using whole_road::WholeRoad;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr QRgb kIconColour = qRgb(230, 20, 200);

bool icon_colour(QRgb c) {
  return std::abs(qRed(c) - 230) < 24 && std::abs(qGreen(c) - 20) < 24 && std::abs(qBlue(c) - 200) < 24;
}

struct PromptIcon : WholeRoad {
  fs::path bundle = dir / "Apps/Tinter.app";
  fs::path program = bundle / "Contents/MacOS/tinter";
  fs::path agent_program;

  PromptIcon() {
    // The program's bundle, whose icon is an opaque square.
    fs::create_directories(program.parent_path());
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(program) << "#!/bin/sh\n";
    std::ofstream(bundle / "Contents/Info.json") << R"({"CFBundleIconFile":"Tinter"})";
    const auto png = icons::image::encode_png(icons::image::Rgba::filled(256, 256, 230, 20, 200, 255));
    std::ofstream(bundle / "Contents/Resources/Tinter.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

    // One TLS connection of that program.
    const fs::path fixtures = fs::path(FLOW_SCENARIOS).parent_path() / "fixtures";
    std::ofstream(dir / "tinter.json") << R"({"programs": {"tinter": {"path": ")" << program.string()
                                       << R"(", "identifier": "com.example.tinter", "team": "ABCDE12345", "pid": 42001}},
 "flows": [{"name": "tinter", "program": "tinter", "protocol": "tcp", "direction": "out",
            "remote": "192.0.2.43", "port": 443, "start_ms": 0,
            "steps": [{"at_ms": 0, "send": {"file": ")"
                                       << (fixtures / "tls/curl.bin").string() << R"("}},
                      {"at_ms": 30, "receive": {"size": 4200}}]}]})";

    // The agent with the real prompt beside it.
    agent_program = bundled_agent(SORVANEL_PROMPT);
  }

  std::vector<std::string> desktop_environment() const {
    auto env = environment();
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "QSG_RHI_BACKEND", "LIBGL_ALWAYS_SOFTWARE", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
#if defined(__SANITIZE_ADDRESS__)
    env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
    return env;
  }
  std::unique_ptr<ChildProcess> start_agent() {
    auto child = std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"" + agent_program.string() + "\" 2>&1"},
        desktop_environment());
    std::vector<std::string> log;
    EXPECT_TRUE(until(*child, "Subscribed to", &log)) << ::testing::PrintToString(log);
    return child;
  }
  std::unique_ptr<ChildProcess> replay_tinter() {
    return std::make_unique<ChildProcess>(
        FLOW_SOURCE, std::vector<std::string>{"--wait", "10", (dir / "tinter.json").string()}, environment());
  }
};

// The box of the icon colour's pixels inside the prompt's window.
QRect icon_box(const QImage& screen, const QRect& window) {
  QRect box;
  for (int y = window.top(); y <= window.bottom(); ++y) {
    for (int x = window.left(); x <= window.right(); ++x) {
      if (icon_colour(screen.pixel(x, y))) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST_F(PromptIcon, TheQuestionShowsTheRoundedBundleIcon) {
  auto extension = start(SORVANEL_EXTENSION);
  ASSERT_TRUE(until(*extension, "Listening on"));
  {
    // First sighting: the program is recorded (no rules: mode Allow).
    auto agent = start_agent();
    auto source = replay_tinter();
    EXPECT_EQ(source->wait(), 0);
    ASSERT_EQ(settle("SELECT COUNT(*) FROM apps WHERE path = '" + program.string() + "'", 1), 1);
    ::kill(agent->pid(), SIGTERM);
    agent->wait();
  }
  {
    auto store = sorvanel_core::rules::store::RuleStore::open(db);
    ASSERT_TRUE(store);
    sorvanel_core::rules::types::Rule ask;
    ask.id = sorvanel_core::rules::types::RuleId::stored(0);
    ask.app = sorvanel_core::rules::types::AppMatch::exact_path(program.string());
    ask.dest = sorvanel_core::rules::types::DestMatch::any();
    ask.action = sorvanel_core::rules::types::Action::Ask;
    ASSERT_TRUE(store->save(ask));
  }

  // At its start the collector stores the bundle's icon.
  auto agent = start_agent();
  ASSERT_EQ(settle("SELECT COUNT(*) FROM icons WHERE bundle = '" + bundle.string() + "' AND length(png) > 0", 1), 1);

  auto source = replay_tinter();
  const std::string display = std::getenv("DISPLAY");
  QRect window;
  QImage screen;
  QRect box;
  for (int i = 0; i < 300 && (box.isEmpty() || window.isEmpty()); ++i) {
    std::this_thread::sleep_for(50ms);
    for (const auto& w : sorvanel_fire::testing::mapped_windows(display)) {
      if (w.width == 600 && w.height == 564) window = QRect(w.x, w.y, w.width, w.height);
    }
    if (window.isEmpty()) continue;
    screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    box = icon_box(screen, window.intersected(screen.rect()));
  }
  const QString folder = qEnvironmentVariable("SORVANEL_SCREENSHOTS", QDir::homePath() + "/screenshots");
  QDir().mkpath(folder);
  screen.save(folder + "/prompt-rounded-app-icon.png");
  ASSERT_FALSE(window.isEmpty()) << "the prompt did not open";
  ASSERT_FALSE(box.isEmpty()) << "no program icon on the card";

  // The icon is drawn 52.8 points wide; its rounded content is 0.8 of that,
  // with the corners cut.
  EXPECT_NEAR(box.width(), 42, 3);
  EXPECT_NEAR(box.height(), 42, 3);
  const QPoint centre = box.center();
  EXPECT_TRUE(icon_colour(screen.pixel(centre)));
  EXPECT_TRUE(icon_colour(screen.pixel(box.left(), centre.y())));
  EXPECT_TRUE(icon_colour(screen.pixel(centre.x(), box.top())));
  for (const QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
    EXPECT_FALSE(icon_colour(screen.pixel(corner))) << corner.x() << "," << corner.y();
  }
  (void)kIconColour;
}

}  // namespace
}  // namespace sorvanel_agent
