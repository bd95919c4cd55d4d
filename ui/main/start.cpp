#include "ui/main/start.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <vector>

#include "core/analytics/lib.h"
#include "core/paths.h"
#include "core/status.h"
#include "core/updater/launcher.h"
#include "ui/geo/geo.h"
#include "ui/helpers/usage_sender.h"
#include "ui/main/main_window.h"

namespace Sorvanel::main {

Arguments parse_arguments(std::span<const std::string> args) {
  Arguments out;
  if (args.size() > 1 && args[1] == "--setup") {
    out.setup = args.size() > 2 ? std::optional<std::string>(args[2]) : std::nullopt;
  }
  for (const std::string& arg : args) {
    if (arg == "--background") out.background = true;
  }
  return out;
}

bool in_app_bundle(std::string_view executable) { return executable.find(".app/Contents/MacOS/") != std::string_view::npos; }

std::optional<std::filesystem::path> app_bundle_path(const std::filesystem::path& executable) {
  if (!in_app_bundle(executable.string())) return std::nullopt;
  std::filesystem::path bundle = executable;
  for (int i = 0; i < 3; ++i) {
    if (!bundle.has_parent_path() || bundle.parent_path() == bundle) return std::nullopt;
    bundle = bundle.parent_path();
  }
  return bundle;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

FirstWindow choose_first_window(bool bundled, bool first_run_finished) {
  return bundled && !first_run_finished ? FirstWindow::FirstRun : FirstWindow::Main;
}

namespace {

// The setup mode's entry. The command-line setup is not part of this build
// yet: it answers its usage for anything but its two commands, and says
// that it cannot act on them.
int setup_mode(const std::optional<std::string>& command) {
  if (!command || (*command != "status" && *command != "activate")) {
    std::fputs("usage: Sorvanel --setup status | activate\n", stderr);
    return 2;
  }
  std::fputs("The setup mode is not available in this build\n", stderr);
  return 1;
}

// What the state reads besides the database: the country of an address
// from the bundled country database (none when it cannot be opened).
state::AppState::Services services() {
  state::AppState::Services out;
  if (const geo::CountryReader* reader = geo::country_reader()) {
    out.country = [reader](const sorvanel_core::net::IpAddr& address) -> std::optional<load::Country> {
      auto point = reader->lookup(address.to_string());
      if (!point) return std::nullopt;
      return load::Country{point->code, point->longitude, point->latitude, point->name};
    };
  }
  return out;
}

// Waits for the updater helper so that it does not stay behind as a zombie.
void start_updater(const std::filesystem::path& bundle) {
  auto child = sorvanel_core::updater::start(bundle);
  if (!child) {
    std::fprintf(stderr, "Cannot check for updates: %s\n", child.error().c_str());
    return;
  }
  start_updater_waiter(*child);
}

}  // namespace

bool open_first_run_window(const LaunchParams&) {
  std::fputs("Cannot open the first run: the first-run window is not part of this build\n", stderr);
  return false;
}

void on_launch(const LaunchParams& params, executor::Executor& executor, std::unique_ptr<MainWindow>& main) {
  if (choose_first_window(params.bundled, sorvanel_core::onboarding::finished(params.database)) ==
          FirstWindow::FirstRun &&
      open_first_run_window(params)) {
    return;
  }
  main = std::make_unique<MainWindow>(params.database, params.background, executor, services());
  if (!params.background) main->activate();
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const Arguments arguments = parse_arguments(args);
  if (arguments.setup) return setup_mode(*arguments.setup);

  const std::optional<std::filesystem::path> executable = executable_path();
  const bool bundled = executable && in_app_bundle(executable->string());
  if (executable) {
    if (const auto bundle = app_bundle_path(*executable)) start_updater(*bundle);
  }

  const auto database = sorvanel_core::database_path();
  if (!database) {
    std::fprintf(stderr, "No database location: %s\n", database.error().message.c_str());
    return 1;
  }
  sorvanel_analytics::init(*database);
  if (!arguments.background) sorvanel_analytics::track(sorvanel_analytics::event::AppOpened{});

  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Sorvanel"));
  QGuiApplication::setQuitOnLastWindowClosed(true);
  // Declared before the window so that it ends after it: its destructor
  // finishes the rule edits and setting saves still running.
  executor::ThreadExecutor executor;
  std::unique_ptr<MainWindow> main;
  on_launch({*database, arguments.background, bundled}, executor, main);
  const int code = QGuiApplication::exec();
  main.reset();
  return code;
}

}  // namespace Sorvanel::main
