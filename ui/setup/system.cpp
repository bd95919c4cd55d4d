/*
 * Assembles the services the setup code works with, either from given parts or for the running
 * program. The manager, the login-item service and the workspace all receive the same store.
 */
#include "ui/setup/system.h"

#include "platform/bundle/bundle.h"
#include "platform/login_items/supervisor.h"

namespace Sorvanel::system {

// Members are initialised in the order of their declaration: extensions reads the version from
// app_bundle before bundle moves the path away.
System::System(std::shared_ptr<sorvanel_platform::sysext::Store> state, std::filesystem::path app_bundle,
               std::string build)
    : store(state),
      manager(state),
      service(state),
      workspace(state),
      extensions(manager, extension::bundle_copy_version(app_bundle)),
      bundle(std::move(app_bundle)),
      app_build(std::move(build)) {}

std::filesystem::path System::agent() const { return sorvanel_platform::login_items::agent_in_bundle(bundle); }

std::unique_ptr<System> current() {
  // Stays empty when either lookup fails.
  std::filesystem::path bundle;
  if (const auto executable = sorvanel_platform::bundle::executable_path()) {
    if (const auto b = sorvanel_platform::bundle::bundle_of(*executable)) bundle = *b;
  }
  const std::string build = sorvanel_platform::bundle::main_bundle_info_text("CFBundleVersion");
  return std::make_unique<System>(sorvanel_platform::sysext::default_store(), bundle, build);
}

}  // namespace Sorvanel::system
