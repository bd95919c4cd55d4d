/*
 * Starts the program: reads the arguments, finds the executable and database, and opens either the
 * first-run window or the main window before entering the event loop. A setup launch leaves early,
 * before the updater, the database or Qt are touched. The order in run() matters, since the
 * windows use the executor and the application object and must end before both.
 */
#include "ui/main/start.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <vector>

#include "core/analytics/lib.h"
#include "core/paths.h"
#include "core/status.h"
#include "core/updater/launcher.h"
#include "ui/geo/geo.h"
#include "fire/layer.h"
#include "ui/helpers/usage_sender.h"
#include "ui/load/page_load.h"
#include "ui/main/focus_file.h"
#include "ui/main/main_window.h"
#include "ui/setup/first_run.h"
#include "ui/setup/setup_mode.h"

namespace Sorvanel::main {

// "--setup" counts only directly after the program name, while "--background" is found anywhere.
// Arguments {app, --setup, x} give setup = "x"; without a value setup stays empty and run() goes
// on with a normal start.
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
  // Three steps up lead from the executable to its bundle: X.app/Contents/MacOS/x, then MacOS,
  // Contents and X.app. Reaching the root sooner gives none.
  for (int i = 0; i < 3; ++i) {
    if (!bundle.has_parent_path() || bundle.parent_path() == bundle) return std::nullopt;
    bundle = bundle.parent_path();
  }
  return bundle;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without a path, run() starts no updater and treats the program as not bundled.
  if (error) return std::nullopt;
  return path;
}

// A program outside a bundle goes straight to the main window, even if the first run was never
// finished.
FirstWindow choose_first_window(bool bundled, bool first_run_finished) {
  return bundled && !first_run_finished ? FirstWindow::FirstRun : FirstWindow::Main;
}

namespace {

// What the state reads besides the database: the country of an address
// from the bundled country database (none when it cannot be opened).
state::AppState::Services services() {
  state::AppState::Services out;
  // Without a reader the service is left unset. The function keeps the bare pointer, so the reader
  // must live as long as the state that calls it.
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

void set_dev_icon(bool bundled) {
  // Pixmaps and the window icon belong to the application's main thread, so the call does nothing
  // elsewhere or before the application object exists.
  if (bundled || QCoreApplication::instance() == nullptr ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return;
  }
  const QImage image(QStringLiteral(":/qt/qml/Sorvanel/App/dev_icon.png"));
  if (image.isNull()) return;
  QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void on_launch(const LaunchParams& params, executor::Executor& executor, Windows& windows) {
  set_dev_icon(params.bundled);
  // Captures by reference because it is called before on_launch() returns; the first-run callback
  // below runs later and so copies the database path.
  auto open_main = [&params, &executor] {
    return std::make_unique<MainWindow>(params.database, params.background, executor, services());
  };
  if (choose_first_window(params.bundled, sorvanel_core::onboarding::finished(params.database)) ==
      FirstWindow::FirstRun) {
    // The main window opens when the first run is left, in the foreground.
    windows.first_run = onboarding::open_first_run_window(
        params.database, [database = params.database, &executor] {
          return std::make_unique<MainWindow>(database, false, executor, services());
        });
    // If no first-run window could be made, the main window opens instead.
    if (windows.first_run) return;
  }
  windows.main = open_main();
  if (!params.background) windows.main->activate();
}

int run(int argc, char** argv) {
  load::keep_freed_memory();
  const std::vector<std::string> args(argv, argv + argc);
  const Arguments arguments = parse_arguments(args);
  if (arguments.setup) return system::extension::setup_main(*arguments.setup);

  const std::optional<std::filesystem::path> executable = executable_path();
  const bool bundled = executable && in_app_bundle(executable->string());
  if (executable) {
    // Only a bundled program starts the updater, and it does so even if the database location then
    // turns out to be missing.
    if (const auto bundle = app_bundle_path(*executable)) start_updater(*bundle);
  }

  const auto database = sorvanel_core::database_path();
  if (!database) {
    std::fprintf(stderr, "No database location: %s\n", database.error().message.c_str());
    return 1;
  }
  sorvanel_analytics::init(*database);
  // A background launch is not counted as the user opening the app.
  if (!arguments.background) sorvanel_analytics::track(sorvanel_analytics::event::AppOpened{});

  // Qt settles context sharing when the application object is created, so this has to come first.
  sorvanel_fire::layer::share_contexts();
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Sorvanel"));
  QGuiApplication::setQuitOnLastWindowClosed(true);
  FocusFile focus(sorvanel_core::beside_database(*database, FocusFile::kName));
  // Declared before the window so that it ends after it: its destructor
  // finishes the rule edits and setting saves still running.
  executor::ThreadExecutor executor;
  Windows windows;
  on_launch({*database, arguments.background, bundled}, executor, windows);
  const int code = QGuiApplication::exec();
  // Destroys the windows while the executor and the application object still exist. The executor
  // ends next on return, then the focus file, then the application.
  windows = {};
  return code;
}

}  // namespace Sorvanel::main
