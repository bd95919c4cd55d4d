// The window app's start: what the command line asks for, whether the
// program runs from its application bundle, and which window opens first.
#pragma once

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Sorvanel {
class MainWindow;
namespace executor {
class Executor;
}
}  // namespace Sorvanel

namespace Sorvanel::main {

struct Arguments {
  // Present when the first argument after the program name is "--setup":
  // the argument after it, if any.
  std::optional<std::optional<std::string>> setup;
  // Any argument, the program name included, is exactly "--background".
  bool background = false;
};

// The arguments with the program name first.
Arguments parse_arguments(std::span<const std::string> args);

// True when the executable path contains ".app/Contents/MacOS/".
bool in_app_bundle(std::string_view executable);
// The ".app" folder three levels above the executable, when it runs from
// a bundle.
std::optional<std::filesystem::path> app_bundle_path(const std::filesystem::path& executable);
// The path of the running executable, or none.
std::optional<std::filesystem::path> executable_path();

enum class FirstWindow { FirstRun, Main };
// The first-run window for a bundled app whose first run is not finished,
// else the main window.
FirstWindow choose_first_window(bool bundled, bool first_run_finished);

// What the launch step gets: the database, the "--background" flag and
// whether the program runs from its bundle.
struct LaunchParams {
  std::filesystem::path database;
  bool background = false;
  bool bundled = false;
};

// The windows the launch step opens.
struct Windows {
  std::unique_ptr<QObject> first_run;
  std::unique_ptr<MainWindow> main;
};

// Outside a bundle, and only on the UI thread, the built-in development
// icon becomes the application's icon; otherwise nothing changes.
void set_dev_icon(bool bundled);

// The launch step on the UI thread: the first-run window when it is due
// and can open (it opens the main window when it is left), else the main
// window, brought to the front unless started in the background.
void on_launch(const LaunchParams& params, executor::Executor& executor, Windows& windows);

// The process body; its result is the exit code.
int run(int argc, char** argv);

}  // namespace Sorvanel::main
