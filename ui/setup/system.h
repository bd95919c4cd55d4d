// The operating-system services the setup code talks to, in one place: the
// system-extension manager, the agent's login item and the workspace, all
// over one system state, and the application bundle they concern.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/login_items/service.h"
#include "platform/sysext/manager.h"
#include "platform/workspace/workspace.h"
#include "ui/setup/extension.h"

namespace Sorvanel::system {

struct System {
  explicit System(std::shared_ptr<sorvanel_platform::sysext::Store> store, std::filesystem::path app_bundle = {},
                  std::string app_build = {});

  std::shared_ptr<sorvanel_platform::sysext::Store> store;
  sorvanel_platform::sysext::Manager manager;
  sorvanel_platform::login_items::Service service;
  sorvanel_platform::workspace::Workspace workspace;
  extension::Extensions extensions;
  std::filesystem::path bundle;
  // The window app's own "CFBundleVersion".
  std::string app_build;
  // The agent program inside the bundle.
  std::filesystem::path agent() const;
};

// The services of the running program: the session's system state and the
// program's own bundle (none outside a bundle).
std::unique_ptr<System> current();

}  // namespace Sorvanel::system
