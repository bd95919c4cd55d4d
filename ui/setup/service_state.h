// The state of the content-filter extension or of the background agent,
// with the display text the setup mode prints.
#pragma once

#include <string>

namespace Sorvanel::system::extension {

struct ServiceState {
  enum class Kind { Off, NeedsApproval, Enabled, Stopped, RestartNeeded, Failed };
  Kind kind = Kind::Off;
  std::string text;  // the error's description, for Failed only

  static ServiceState off() { return {Kind::Off, {}}; }
  static ServiceState needs_approval() { return {Kind::NeedsApproval, {}}; }
  static ServiceState enabled() { return {Kind::Enabled, {}}; }
  static ServiceState stopped() { return {Kind::Stopped, {}}; }
  static ServiceState restart_needed() { return {Kind::RestartNeeded, {}}; }
  static ServiceState failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  bool is(Kind k) const { return kind == k; }
  std::string display() const;

  // The case, and for Failed the text.
  friend bool operator==(const ServiceState& a, const ServiceState& b) {
    return a.kind == b.kind && (a.kind != Kind::Failed || a.text == b.text);
  }
};

// True on the process's main thread.
bool is_main_thread();

}  // namespace Sorvanel::system::extension
