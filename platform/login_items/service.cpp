/*
 * Reads and changes the login item in the shared system state; the supervisor acts on the result
 * when it next looks. Changes go through the store's update, whose own failure is returned ahead
 * of the item's outcome.
 */
#include "platform/login_items/service.h"

namespace sorvanel_platform::login_items {

Status Service::status() const {
  const sysext::SystemState s = store_->read();
  if (!s.login_item.registered) return Status::NotRegistered;
  return s.login_item.approved ? Status::Enabled : Status::RequiresApproval;
}

std::optional<std::string> Service::register_service() {
  std::optional<std::string> error;
  const auto result = store_->update([&](sysext::SystemState& s) {
    // A recorded registration error leaves the item as it was and becomes the result.
    if (!s.login_item.register_error.empty()) {
      error = s.login_item.register_error;
      return;
    }
    s.login_item.registered = true;
  });
  if (!result) return result.error();
  return error;
}

std::optional<std::string> Service::unregister_service() {
  bool was = false;
  const auto result = store_->update([&](sysext::SystemState& s) {
    // Notes the old value inside the update, so that unregistering an unregistered item can be
    // reported as an error.
    was = s.login_item.registered;
    s.login_item.registered = false;
  });
  if (!result) return result.error();
  if (!was) return std::string("The operation couldn't be completed. (not registered)");
  return std::nullopt;
}

std::optional<std::string> Service::kickstart() {
  // Only counts the request: the supervisor restarts the agent when it sees the number differ.
  const auto result = store_->update([](sysext::SystemState& s) { s.login_item.kickstarts += 1; });
  if (!result) return result.error();
  return std::nullopt;
}

}  // namespace sorvanel_platform::login_items
