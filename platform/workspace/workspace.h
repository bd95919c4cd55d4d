// The workspace: opening addresses and applications, and which application
// is in front. Opening records the arguments in the shared system state and
// makes the opened application the frontmost one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sysext/state.h"

namespace sorvanel_platform::workspace {

inline constexpr const char* kSystemSettings = "com.apple.systempreferences";

class Workspace {
 public:
  explicit Workspace(std::shared_ptr<sysext::Store> store) : store_(std::move(store)) {}

  // `open` with its arguments (an address, or "-b" and a bundle
  // identifier); true when it worked. System Settings' addresses and its
  // bundle identifier bring System Settings to the front.
  bool open(const std::vector<std::string>& arguments);
  // The bundle identifier of the frontmost application; empty when none.
  std::string frontmost() const;

 private:
  std::shared_ptr<sysext::Store> store_;
};

// The folder of installed applications: SORVANEL_APPLICATIONS_FOLDER when
// set, else "/Applications".
std::string applications_folder();

// The application an `open` argument list brings to the front; empty for
// an address that no application of ours answers.
std::string application_of(const std::vector<std::string>& arguments);

}  // namespace sorvanel_platform::workspace
