// The window app's requests to the system-extension manager for the
// content-filter extension inside its bundle, and the switching on of the
// content filter. All of it runs on the main thread; results come through
// callbacks, possibly more than once (approval needed first, the final
// state later).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysext/manager.h"
#include "ui/setup/service_state.h"

namespace Sorvanel::system::extension {

inline constexpr const char* kExtensionIdentifier = "no.halvdrune.sorvanel.extension";
inline constexpr const char* kFilterDescription = "Sorvanel";

enum class RequestKind { Status, InstallAndEnable };

using StateCallback = std::shared_ptr<const std::function<void(ServiceState)>>;
inline StateCallback callback(std::function<void(ServiceState)> f) {
  return std::make_shared<const std::function<void(ServiceState)>>(std::move(f));
}

// The bundle's own copy of the extension.
std::filesystem::path bundle_copy(const std::filesystem::path& app_bundle);
// Its "CFBundleVersion"; empty when the copy, the key or a text value is missing.
std::string bundle_copy_version(const std::filesystem::path& app_bundle);

// The found properties without the copies being uninstalled.
std::vector<sorvanel_platform::sysext::Properties> collect_array(
    const std::vector<sorvanel_platform::sysext::Properties>& properties);

// The request delegate with its table of pending requests and the flags
// kept next to it.
class Extensions : public sorvanel_platform::sysext::Delegate {
 public:
  Extensions(sorvanel_platform::sysext::Manager& manager, std::string bundle_version)
      : manager_(manager), bundle_version_(std::move(bundle_version)) {}

  void request(RequestKind kind, StateCallback callback);
  void submit(std::shared_ptr<sorvanel_platform::sysext::Request> request, RequestKind kind, StateCallback callback);
  void enable_filter(StateCallback callback);
  void forget_requests();
  bool activation_in_flight() const;

  bool extension_activated() const { return extension_activated_; }
  bool filter_enabling() const { return filter_enabling_; }
  bool filter_enable_failed() const { return filter_enable_failed_; }
  void clear_filter_enable_failed() { filter_enable_failed_ = false; }
  bool update_requested() const { return update_requested_; }
  // The last status answer found the extension enabled in a version other
  // than the bundle's copy.
  bool installed_differs() const { return installed_differs_; }
  // Activates the bundle's copy in place of an installed one of another
  // version, once per process: true when it requested the activation, whose
  // outcome goes to `callback`.
  bool update(StateCallback callback);
  std::size_t pending() const { return table_.size(); }

  // The delegate's methods.
  sorvanel_platform::sysext::ReplacementAction replacing(const sorvanel_platform::sysext::Request&,
                                                          const sorvanel_platform::sysext::Properties&,
                                                          const sorvanel_platform::sysext::Properties&) override;
  void needs_user_approval(const sorvanel_platform::sysext::Request& request) override;
  void failed(const sorvanel_platform::sysext::Request& request, const std::string& error) override;
  void finished(const sorvanel_platform::sysext::Request& request, int result) override;
  void found_properties(const sorvanel_platform::sysext::Request& request,
                        const std::vector<sorvanel_platform::sysext::Properties>& properties) override;

 private:
  struct Entry {
    StateCallback callback;
    std::shared_ptr<sorvanel_platform::sysext::Request> request;
    RequestKind kind;
  };

  sorvanel_platform::sysext::Manager& manager_;
  std::string bundle_version_;
  std::map<const sorvanel_platform::sysext::Request*, Entry> table_;
  bool filter_enabling_ = false;
  bool filter_enable_failed_ = false;
  bool extension_activated_ = false;
  bool update_requested_ = false;
  bool installed_differs_ = false;
  unsigned request_generation_ = 0;
};

}  // namespace Sorvanel::system::extension
