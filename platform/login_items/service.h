// The agent as a login item of the user: its registration with the
// system's service manager and the user's approval, kept in the shared
// system state (platform/sysext/state.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/sysext/state.h"

namespace sorvanel_platform::login_items {

// The service manager's status values.
enum class Status : int { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

class Service {
 public:
  explicit Service(std::shared_ptr<sysext::Store> store) : store_(std::move(store)) {}

  Status status() const;
  // Registers the login item; the error's text on failure.
  std::optional<std::string> register_service();
  std::optional<std::string> unregister_service();
  // Restarts the running agent (killing it first); the supervisor does it.
  std::optional<std::string> kickstart();

 private:
  std::shared_ptr<sysext::Store> store_;
};

}  // namespace sorvanel_platform::login_items
