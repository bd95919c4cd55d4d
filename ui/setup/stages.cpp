/*
 * Reduces a snapshot of the agent and the extension to one setup stage, and a stage to a progress
 * step and to the texts and buttons of the screen. The functions compute from their arguments
 * alone and keep nothing between calls. The agent comes first: the extension's fields matter only
 * once the agent is enabled. The time spent in a stage changes only the screen, by adding notes
 * and buttons, never the stage itself.
 */
#include "ui/setup/stages.h"

namespace Sorvanel::permissions {

using K = SetupStage::Kind;
using S = ServiceState::Kind;

const char* stage_name(K kind) {
  // Indexed by the enumerator's number, so the order must match SetupStage::Kind: Checking is 6
  // and names[6] is "Checking". A kind added in the middle needs its name at the same place.
  static constexpr const char* names[] = {
      "MoveToApplications", "AgentFailed", "AgentStopped",       "ExtensionFailed", "FilterRefused",  "RestartNeeded",
      "Checking",           "NeedsSetUp",  "StartingAgent",      "AgentNeedsApproval", "AddExtension", "AddingExtension",
      "ApproveExtension",   "EnableExtension", "AllowFiltering", "AskAgain",         "AllSet"};
  return names[static_cast<int>(kind)];
}

// The first test that matches wins, so the order of the tests is the order of precedence.
SetupStage setup_stage(const Snapshot& s) {
  if (!s.in_applications) return {K::MoveToApplications, {}};
  // Comes before the agent's state, so that a Stopped or Off left from before the start does not
  // show while the start is under way.
  if (s.agent_starting) return {K::StartingAgent, {}};
  if (!s.agent_state) return {K::Checking, {}};
  switch (s.agent_state->kind) {
    case S::Failed: return {K::AgentFailed, s.agent_state->text};
    case S::Stopped: return {K::AgentStopped, {}};
    case S::RestartNeeded: return {K::RestartNeeded, {}};
    // Off has two meanings: with an error recorded it is a failure that shows the error's text,
    // without one the setup has yet to be asked for.
    case S::Off: return s.agent_error ? SetupStage{K::AgentFailed, *s.agent_error} : SetupStage{K::NeedsSetUp, {}};
    case S::NeedsApproval: return {K::AgentNeedsApproval, {}};
    case S::Enabled: break;
  }
  // Ahead of the error test: when a restart is needed and an error is recorded too, the user is
  // told to restart.
  if (s.extension_state && s.extension_state->is(S::RestartNeeded)) return {K::RestartNeeded, {}};
  if (s.extension_error) {
    return {s.extension_error->refused ? K::FilterRefused : K::ExtensionFailed, s.extension_error->text};
  }
  // Ahead of the state tests, so the question about filtering stays on screen even while the
  // extension's state is unknown or Off.
  if (s.filter_enabling) return {K::AskAgain, {}};
  if (!s.extension_state) return {K::Checking, {}};
  switch (s.extension_state->kind) {
    case S::Off:
      // Once the extension is activated, Off means that only the filter is missing, whether or not
      // an activation is still in flight.
      if (s.extension_activated) return {K::AllowFiltering, {}};
      return {s.activation_in_flight ? K::AddingExtension : K::AddExtension, {}};
    case S::NeedsApproval:
      // ApproveExtension needs an activation in flight and settings not yet seen; in flight with
      // settings seen gives EnableExtension.
      return {s.activation_in_flight && !s.settings_seen ? K::ApproveExtension : K::EnableExtension, {}};
    case S::Enabled: return {K::AllSet, {}};
    // Unlike a stopped agent, a stopped extension is shown as Checking and not as a problem.
    case S::Stopped: return {K::Checking, {}};
    case S::Failed: return {K::ExtensionFailed, s.extension_state->text};
    // Already answered before the switch; the case is listed so that the switch names every kind.
    case S::RestartNeeded: break;
  }
  return {K::RestartNeeded, {}};
}

}  // namespace Sorvanel::permissions

namespace Sorvanel::onboarding {

using K = SetupStage::Kind;
using A = SetupAction;

// Step 1 is the extension, 2 the filter, 3 done. RestartNeeded counts as 1 even when the agent's
// state caused it, and Checking as 0 even when the agent is already enabled.
unsigned setup_progress(K kind) {
  switch (kind) {
    case K::AddExtension:
    case K::AddingExtension:
    case K::ApproveExtension:
    case K::EnableExtension:
    case K::ExtensionFailed:
    case K::RestartNeeded: return 1;
    case K::AllowFiltering:
    case K::AskAgain:
    case K::FilterRefused: return 2;
    case K::AllSet: return 3;
    // Also takes any kind added later, which then counts as 0 without a compiler warning.
    default: return 0;
  }
}

SetupScreen setup_screen(const SetupStage& stage, std::uint64_t seconds) {
  // At 19 seconds the screen is still the plain one; from 20 on the helpers below add to it.
  const bool late = seconds >= 20;
  const std::string permission = "Give Sorvanel Permission";
  const std::string one_more = "Just one more thing…";
  const std::string click_allow = "Click Allow to let Sorvanel protect your traffic.";
  const std::string extensions_where = "System Settings › General › Login Items & Extensions › Network Extensions";
  SetupScreen s;
  const auto checking_late = [&] {
    if (!late) return;
    s.slow_note = "This is taking longer than usual.";
    s.secondary.push_back({A::TryAgain, "Try again"});
  };
  // Called after the stage has pushed its own button, so "Try again" comes second, below "Open
  // System Settings".
  const auto approve_late = [&] {
    if (!late) return;
    s.where_note = extensions_where;
    s.secondary.push_back({A::TryAgain, "Try again"});
  };
  switch (stage.kind) {
    case K::Checking:
      s.title = permission;
      s.body = "Checking your Mac…";
      checking_late();
      break;
    case K::NeedsSetUp:
      s.title = permission;
      s.body = "Sorvanel needs your permission to protect your network.";
      s.primary = LabelledAction{A::SetUp, "Set Up"};
      break;
    case K::StartingAgent:
      s.title = permission;
      s.body = "Starting the background service…";
      checking_late();
      break;
    case K::AgentNeedsApproval:
      s.title = "Allow it in the background";
      s.body = "Switch Sorvanel on under Allow in the Background.";
      s.primary = LabelledAction{A::OpenLoginItems, "Open Login Items"};
      // Written out here because the place to look differs from the one approve_late names.
      if (late) {
        s.where_note = "System Settings › General › Login Items & Extensions";
        s.secondary.push_back({A::TryAgain, "Try again"});
      }
      break;
    case K::AddExtension:
      s.title = "Add Network Extension";
      s.primary = LabelledAction{A::AddExtension, "Add Extension"};
      break;
    case K::AddingExtension:
      s.title = "Add Network Extension";
      checking_late();
      break;
    case K::ApproveExtension:
      s.title = "Add Network Extension";
      s.secondary.push_back({A::OpenSystemSettings, "Open System Settings"});
      approve_late();
      break;
    case K::EnableExtension:
      s.title = "Enable Network Extension";
      s.body = "Open System Settings and enable the Sorvanel extension.";
      s.secondary.push_back({A::OpenSystemSettings, "Open System Settings"});
      approve_late();
      break;
    case K::AllowFiltering:
      s.title = one_more;
      s.body = click_allow;
      s.primary = LabelledAction{A::AllowFiltering, "Allow Filtering"};
      break;
    case K::AskAgain:
      s.title = one_more;
      s.body = click_allow;
      // Until then the screen has no button at all, as the answer is expected in the system's own
      // question.
      if (late) {
        s.help_note = "No question? If asking again does not help, restart your Mac.";
        s.secondary.push_back({A::TryAgain, "Ask again"});
      }
      break;
    case K::AllSet: s.title = "All set"; break;
    case K::MoveToApplications:
      s.title = "Move Sorvanel to Applications";
      s.body = "macOS only lets it work from there. Move it, then open it again.";
      s.primary = LabelledAction{A::Quit, "Quit Sorvanel"};
      break;
    case K::AgentFailed:
      s.title = "Sorvanel could not start";
      s.body = stage.text;
      s.primary = LabelledAction{A::TryAgain, "Try again"};
      break;
    case K::AgentStopped:
      s.title = "Sorvanel did not start";
      s.body = "Try again. If it keeps happening, restart your Mac and open Sorvanel.";
      s.primary = LabelledAction{A::TryAgain, "Try again"};
      break;
    case K::ExtensionFailed:
      s.title = "The extension was not installed";
      s.body = stage.text;
      s.primary = LabelledAction{A::TryAgain, "Try again"};
      break;
    // The refusal's own text in stage.text is not shown; the fixed wording takes its place.
    case K::FilterRefused:
      s.title = one_more;
      s.body = click_allow;
      s.primary = LabelledAction{A::TryAgain, "Try again"};
      s.help_note = "Filtering was not allowed. If macOS stops asking, restart your Mac.";
      break;
    case K::RestartNeeded:
      s.title = "Restart your Mac";
      s.body = "macOS finishes installing the extension after a restart. Open Sorvanel again afterwards.";
      s.primary = LabelledAction{A::Quit, "Quit Sorvanel"};
      break;
  }
  return s;
}

}  // namespace Sorvanel::onboarding
