// The system-extension manager and the content-filter configuration as our
// programs see them: requests for an extension are submitted with a
// delegate, and their answers (approval needed, failed, finished, the
// installed properties) are delivered by poll(), which the program's main
// thread calls from its event loop; never inside the call that asked. The
// system's side, and the user's answers, are in the shared state (state.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysext/state.h"

namespace sorvanel_platform::sysext {

// One installed copy of an extension as the system reports it.
struct Properties {
  std::string bundle_version;
  bool enabled = false;
  bool awaiting_user_approval = false;
  bool uninstalling = false;
};

enum class ReplacementAction : int { Cancel = 0, Replace = 1 };

// The result of a finished activation.
inline constexpr int kCompleted = 0;
inline constexpr int kWillCompleteAfterReboot = 1;

class Request {
 public:
  enum class Kind { Activation, Properties };
  // `bundle_version` is the version of the copy an activation installs.
  Request(Kind kind, std::string identifier, std::string bundle_version)
      : kind_(kind), identifier_(std::move(identifier)), bundle_version_(std::move(bundle_version)) {}
  Kind kind() const { return kind_; }
  const std::string& identifier() const { return identifier_; }
  const std::string& bundle_version() const { return bundle_version_; }

 private:
  Kind kind_;
  std::string identifier_;
  std::string bundle_version_;
};

class Delegate {
 public:
  virtual ~Delegate() = default;
  virtual ReplacementAction replacing(const Request& request, const Properties& existing,
                                      const Properties& replacement) = 0;
  virtual void needs_user_approval(const Request& request) = 0;
  virtual void failed(const Request& request, const std::string& error) = 0;
  virtual void finished(const Request& request, int result) = 0;
  virtual void found_properties(const Request& request, const std::vector<Properties>& properties) = 0;
};

// A content-filter provider configuration.
struct FilterConfiguration {
  bool filter_sockets = false;
  bool filter_packets = false;
  std::string description;
  bool enabled = false;
};

// Completion of a load or a save: the error's text, or none.
using Completion = std::function<void(std::optional<std::string>)>;

class Manager {
 public:
  explicit Manager(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The delegate must outlive the request's answers.
  void submit(std::shared_ptr<Request> request, Delegate* delegate);

  // Loads the saved filter configuration; afterwards filter_enabled()
  // reflects it.
  void load_filter(Completion done);
  bool filter_enabled() const { return filter_enabled_; }
  // Saves `configuration`. Switching filtering on asks the user first; the
  // completion comes with the answer.
  void save_filter(FilterConfiguration configuration, Completion done);

  // Delivers every answer that is due, on the calling thread. True while
  // some request still waits.
  bool poll();
  bool pending() const { return !requests_.empty() || !loads_.empty() || !saves_.empty(); }

  Store& store() { return *store_; }

 private:
  struct Pending {
    std::shared_ptr<Request> request;
    Delegate* delegate = nullptr;
    bool waiting = false;     // an activation waits for the user
    std::uint64_t denials = 0;
  };
  struct Save {
    FilterConfiguration configuration;
    Completion done;
    bool asking = false;
    std::uint64_t refusals = 0;
  };

  std::shared_ptr<Store> store_;
  std::vector<Pending> requests_;
  std::vector<Completion> loads_;
  std::vector<Save> saves_;
  bool filter_enabled_ = false;
};

}  // namespace sorvanel_platform::sysext
