/*
 * Maps an `open` argument list to one application name, then records the arguments and makes that
 * application frontmost in the shared store, which frontmost() reads back.
 */
#include "platform/workspace/workspace.h"

#include <cstdlib>

namespace sorvanel_platform::workspace {

std::string applications_folder() {
  const char* folder = std::getenv("SORVANEL_APPLICATIONS_FOLDER");
  return folder != nullptr && *folder != '\0' ? folder : "/Applications";
}

std::string application_of(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && arguments[0] == "-b") return arguments[1];
  if (arguments.size() == 1 && arguments[0].starts_with("x-apple.systempreferences:")) return kSystemSettings;
  if (arguments.size() == 1 && arguments[0].starts_with("https://")) return "browser";
  return {};
}

bool Workspace::open(const std::vector<std::string>& arguments) {
  const std::string application = application_of(arguments);
  if (application.empty()) return false;
  // Both fields change in one update, whose failure is returned as false.
  return store_
      ->update([&](sysext::SystemState& s) {
        s.workspace.opened.push_back(arguments);
        s.workspace.frontmost = application;
      })
      .has_value();
}

std::string Workspace::frontmost() const { return store_->read().workspace.frontmost; }

}  // namespace sorvanel_platform::workspace
