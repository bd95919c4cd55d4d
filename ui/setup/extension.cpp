/*
 * Sends requests to the system-extension manager and turns its answers into ServiceState values
 * for the callback given with each request. submit files the request in a table under its address,
 * and the delegate methods look it up there, ignoring requests they do not find. A finished
 * activation goes on to enable_filter, whereas a status request ends in found_properties, which
 * also looks at the filter. forget_requests cuts off both kinds of late answer: it empties the
 * table, and it raises the generation that a running filter switch-on compares.
 */
#include "ui/setup/extension.h"

#include "platform/bundle/bundle.h"

namespace Sorvanel::system::extension {

namespace sysext = sorvanel_platform::sysext;

std::filesystem::path bundle_copy(const std::filesystem::path& app_bundle) {
  return app_bundle / "Contents/Library/SystemExtensions/no.halvdrune.sorvanel.extension.systemextension";
}

std::string bundle_copy_version(const std::filesystem::path& app_bundle) {
  // An empty app path would otherwise become a path relative to the working directory.
  if (app_bundle.empty()) return {};
  return sorvanel_platform::bundle::info_text(bundle_copy(app_bundle), "CFBundleVersion");
}

std::vector<sysext::Properties> collect_array(const std::vector<sysext::Properties>& properties) {
  std::vector<sysext::Properties> out;
  for (const auto& p : properties) {
    if (!p.uninstalling) out.push_back(p);
  }
  return out;
}

void Extensions::request(RequestKind kind, StateCallback callback) {
  // A new activation starts without the old failure; a status request leaves the flag as it was.
  if (kind == RequestKind::InstallAndEnable) filter_enable_failed_ = false;
  const auto request_kind =
      kind == RequestKind::InstallAndEnable ? sysext::Request::Kind::Activation : sysext::Request::Kind::Properties;
  submit(std::make_shared<sysext::Request>(request_kind, kExtensionIdentifier, bundle_version_), kind,
         std::move(callback));
}

void Extensions::submit(std::shared_ptr<sysext::Request> request, RequestKind kind, StateCallback callback) {
  // Filed before the manager gets the request, so that an answer given during submit finds its
  // entry. The entry shares ownership of the request, which keeps its address from being reused as
  // a key while it is pending.
  table_.insert_or_assign(request.get(), Entry{std::move(callback), request, kind});
  manager_.submit(std::move(request), this);
}

void Extensions::forget_requests() {
  table_.clear();
  request_generation_ += 1;
  filter_enabling_ = false;
  filter_enable_failed_ = false;
}

bool Extensions::activation_in_flight() const {
  // finished removes the table entry before the filter is switched on, so this flag covers the
  // second half of an activation.
  if (filter_enabling_) return true;
  for (const auto& [request, entry] : table_) {
    if (entry.kind == RequestKind::InstallAndEnable) return true;
  }
  return false;
}

void Extensions::enable_filter(StateCallback callback) {
  // A second call during a switch-on returns without ever calling its callback.
  if (filter_enabling_) return;
  filter_enabling_ = true;
  const unsigned generation = request_generation_;
  auto report = std::make_shared<std::function<void(ServiceState)>>(
      [this, generation, callback = std::move(callback)](ServiceState state) {
        // If this began in generation 0 and forget_requests has since made it 1, the late result
        // is dropped and leaves the flags of any newer attempt alone.
        if (generation != request_generation_) return;
        filter_enabling_ = false;
        filter_enable_failed_ = state.is(ServiceState::Kind::Failed);
        if (callback) (*callback)(std::move(state));
      });
  manager_.load_filter([this, report](std::optional<std::string> error) {
    if (error) return (*report)(ServiceState::failed(*error));
    // A filter that is already on is reported as it is, without saving a new configuration.
    if (manager_.filter_enabled()) return (*report)(ServiceState::enabled());
    sysext::FilterConfiguration configuration;
    configuration.filter_sockets = true;
    configuration.filter_packets = false;
    configuration.description = kFilterDescription;
    configuration.enabled = true;
    manager_.save_filter(configuration, [report](std::optional<std::string> save_error) {
      (*report)(save_error ? ServiceState::failed(*save_error) : ServiceState::enabled());
    });
  });
}

sysext::ReplacementAction Extensions::replacing(const sysext::Request&, const sysext::Properties&,
                                                const sysext::Properties&) {
  return sysext::ReplacementAction::Replace;
}

// The entry stays in the table, because the final answer to the same request is still to come.
void Extensions::needs_user_approval(const sysext::Request& request) {
  const auto it = table_.find(&request);
  if (it == table_.end()) return;
  // A copy, since the callback may call forget_requests, which destroys the entry and its share of
  // the function.
  const StateCallback callback = it->second.callback;
  (*callback)(ServiceState::needs_approval());
}

void Extensions::failed(const sysext::Request& request, const std::string& error) {
  const auto it = table_.find(&request);
  if (it == table_.end()) return;
  const StateCallback callback = it->second.callback;
  // Erased before the callback runs, so that the callback no longer sees this request as pending
  // and may start another.
  table_.erase(it);
  (*callback)(ServiceState::failed(error));
}

void Extensions::finished(const sysext::Request& request, int result) {
  const auto it = table_.find(&request);
  if (it == table_.end()) return;
  const Entry entry = it->second;
  table_.erase(it);
  // Until the restart the extension is not marked as activated and the filter is left alone.
  if (result == sysext::kWillCompleteAfterReboot) {
    (*entry.callback)(ServiceState::restart_needed());
    return;
  }
  extension_activated_ = true;
  // The same callback is passed on, and enable_filter reports the final state through it.
  if (entry.kind == RequestKind::InstallAndEnable) enable_filter(entry.callback);
}

void Extensions::found_properties(const sysext::Request& answered, const std::vector<sysext::Properties>& found) {
  const auto it = table_.find(&answered);
  if (it == table_.end()) return;
  const StateCallback callback = it->second.callback;
  table_.erase(it);
  const auto entries = collect_array(found);
  bool any_enabled = false;
  bool any_awaiting = false;
  bool same_version = false;
  for (const auto& p : entries) {
    any_enabled = any_enabled || p.enabled;
    any_awaiting = any_awaiting || p.awaiting_user_approval;
    same_version = same_version || p.bundle_version == bundle_version_;
  }
  // One copy awaiting approval outweighs another that is enabled: with an old copy enabled and a
  // new one waiting, the answer is needs_approval.
  extension_activated_ = any_enabled && !any_awaiting;
  if (entries.empty()) return (*callback)(ServiceState::off());
  if (any_awaiting || !any_enabled) return (*callback)(ServiceState::needs_approval());
  const bool differs = !same_version;
  manager_.load_filter([this, callback, differs](std::optional<std::string> error) {
    if (error) return (*callback)(ServiceState::failed(*error));
    if (!manager_.filter_enabled()) return (*callback)(ServiceState::off());
    // A status answer only notes that the installed copy is another
    // version; replacing it is an activation's to do (`update`).
    installed_differs_ = differs;
    (*callback)(ServiceState::enabled());
  });
}

bool Extensions::update(StateCallback callback) {
  // update_requested_ is not cleared again, not even by forget_requests or a failed activation, so
  // a failing update is not repeated on every status answer.
  if (!installed_differs_ || update_requested_ || activation_in_flight()) return false;
  update_requested_ = true;
  request(RequestKind::InstallAndEnable, std::move(callback));
  return true;
}

}  // namespace Sorvanel::system::extension
