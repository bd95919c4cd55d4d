// The stage of a permissions snapshot, and the setup screen of every stage
// just before and at 20 s.
#include <gtest/gtest.h>

#include "ui/setup/stages.h"

namespace Sorvanel::permissions {
namespace {

using K = SetupStage::Kind;
using onboarding::setup_screen;
using onboarding::SetupAction;

// A snapshot that gets past the rules on the app's location and on the agent, so that a case need
// only change what it is about. The extension's state stays unset, which is why the case with an
// empty change expects Checking.
Snapshot ready() {
  Snapshot s;
  s.in_applications = true;
  s.agent_state = ServiceState::enabled();
  return s;
}

// Pins the order of the rules as well as their results: where a case makes two conditions hold at
// once, the expected stage is that of the rule that must win.
TEST(SetupStageTest, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    SetupStage expected;
  };
  // For example, the first row is both outside /Applications and has a starting agent, and must
  // give MoveToApplications; the second has a starting agent and an extension error, and must give
  // StartingAgent. A rule moved up or down in setup_stage shows up in such rows.
  const std::vector<Case> cases = {
      {"outside /Applications whatever else", [](Snapshot& s) { s.in_applications = false; s.agent_starting = true; },
       {K::MoveToApplications, {}}},
      {"restarting agent beats an extension problem",
       [](Snapshot& s) { s.agent_starting = true; s.extension_error = ExtensionError{"x", false}; },
       {K::StartingAgent, {}}},
      {"agent unknown", [](Snapshot& s) { s.agent_state.reset(); }, {K::Checking, {}}},
      {"agent failed", [](Snapshot& s) { s.agent_state = ServiceState::failed("boom"); }, {K::AgentFailed, "boom"}},
      {"agent stopped", [](Snapshot& s) { s.agent_state = ServiceState::stopped(); }, {K::AgentStopped, {}}},
      {"agent off after registering",
       [](Snapshot& s) { s.agent_state = ServiceState::off(); s.agent_error = kAgentNotAdded; },
       {K::AgentFailed, kAgentNotAdded}},
      {"agent off", [](Snapshot& s) { s.agent_state = ServiceState::off(); }, {K::NeedsSetUp, {}}},
      {"agent needs approval", [](Snapshot& s) { s.agent_state = ServiceState::needs_approval(); },
       {K::AgentNeedsApproval, {}}},
      {"extension needs a restart", [](Snapshot& s) { s.extension_state = ServiceState::restart_needed(); },
       {K::RestartNeeded, {}}},
      {"filter refused", [](Snapshot& s) { s.extension_error = ExtensionError{"denied", true}; },
       {K::FilterRefused, "denied"}},
      {"activation failed", [](Snapshot& s) { s.extension_error = ExtensionError{"bad", false}; },
       {K::ExtensionFailed, "bad"}},
      {"filter enabling", [](Snapshot& s) { s.filter_enabling = true; s.extension_state = ServiceState::off(); },
       {K::AskAgain, {}}},
      {"extension unknown", [](Snapshot&) {}, {K::Checking, {}}},
      {"off, activated", [](Snapshot& s) { s.extension_state = ServiceState::off(); s.extension_activated = true; },
       {K::AllowFiltering, {}}},
      {"off, activating", [](Snapshot& s) { s.extension_state = ServiceState::off(); s.activation_in_flight = true; },
       {K::AddingExtension, {}}},
      {"off", [](Snapshot& s) { s.extension_state = ServiceState::off(); }, {K::AddExtension, {}}},
      {"approval right after asking",
       [](Snapshot& s) { s.extension_state = ServiceState::needs_approval(); s.activation_in_flight = true; },
       {K::ApproveExtension, {}}},
      {"approval once settings were seen",
       [](Snapshot& s) {
         // The one difference from the row before is settings_seen, which turns ApproveExtension
         // into EnableExtension. In both rows the needed approval outranks the activation in
         // flight, which would give AddingExtension if the extension were off.
         s.extension_state = ServiceState::needs_approval();
         s.activation_in_flight = true;
         s.settings_seen = true;
       },
       {K::EnableExtension, {}}},
      {"enabled", [](Snapshot& s) { s.extension_state = ServiceState::enabled(); }, {K::AllSet, {}}},
      {"extension stopped", [](Snapshot& s) { s.extension_state = ServiceState::stopped(); }, {K::Checking, {}}},
      {"extension state failed", [](Snapshot& s) { s.extension_state = ServiceState::failed("no config"); },
       {K::ExtensionFailed, "no config"}},
  };
  for (const Case& c : cases) {
    // A new snapshot for each row, so no change carries over into the next.
    Snapshot s = ready();
    c.change(s);
    EXPECT_EQ(setup_stage(s), c.expected) << c.name;
  }
}

// Flattens a screen into one line, so that a case can be compared as a single string. A missing
// primary button becomes "-", and the notes appear only when set. An empty body leaves two spaces
// between the bars, as in "Add Network Extension |  | - |". Button actions are not part of the
// text.
std::string describe(const onboarding::SetupScreen& s) {
  std::string out = s.title + " | " + s.body + " | " + (s.primary ? s.primary->label : "-") + " |";
  for (const auto& a : s.secondary) out += " [" + a.label + "]";
  if (s.slow_note) out += " slow:" + *s.slow_note;
  if (s.where_note) out += " where:" + *s.where_note;
  if (s.help_note) out += " help:" + *s.help_note;
  return out;
}

// Seconds 19 and 20 lie on either side of the limit, so a limit moved by one second either way
// fails for the stages that change there.
TEST(SetupScreenTest, EveryStageBeforeAndAfterTwentySeconds) {
  const std::string permission = "Give Sorvanel Permission";
  // What a slow stage adds to its line at 20 s. The button comes before the note because
  // describe() writes the secondary buttons before the notes.
  const std::string slow = " [Try again] slow:This is taking longer than usual.";
  const std::string where = " where:System Settings › General › Login Items & Extensions › Network Extensions";
  const std::string allow = "Just one more thing… | Click Allow to let Sorvanel protect your traffic.";
  struct Case {
    SetupStage stage;
    std::string at19;
    // Empty when the screen does not change at 20 s; the loop then expects `at19` again.
    std::string at20;
  };
  // The second member of a stage is its detail text. "why" must turn up as the body for
  // AgentFailed and ExtensionFailed, while "secret" must not appear anywhere on the FilterRefused
  // screen, which has its own fixed wording.
  const std::vector<Case> cases = {
      {{K::Checking, {}}, permission + " | Checking your Mac… | - |", permission + " | Checking your Mac… | - |" + slow},
      {{K::NeedsSetUp, {}}, permission + " | Sorvanel needs your permission to protect your network. | Set Up |", ""},
      {{K::StartingAgent, {}}, permission + " | Starting the background service… | - |",
       permission + " | Starting the background service… | - |" + slow},
      {{K::AgentNeedsApproval, {}},
       "Allow it in the background | Switch Sorvanel on under Allow in the Background. | Open Login Items |",
       "Allow it in the background | Switch Sorvanel on under Allow in the Background. | Open Login Items | [Try "
       "again] where:System Settings › General › Login Items & Extensions"},
      {{K::AddExtension, {}}, "Add Network Extension |  | Add Extension |", ""},
      {{K::AddingExtension, {}}, "Add Network Extension |  | - |", "Add Network Extension |  | - |" + slow},
      {{K::ApproveExtension, {}}, "Add Network Extension |  | - | [Open System Settings]",
       "Add Network Extension |  | - | [Open System Settings] [Try again]" + where},
      {{K::EnableExtension, {}},
       "Enable Network Extension | Open System Settings and enable the Sorvanel extension. | - | [Open System Settings]",
       "Enable Network Extension | Open System Settings and enable the Sorvanel extension. | - | [Open System "
       "Settings] [Try again]" +
           where},
      {{K::AllowFiltering, {}}, allow + " | Allow Filtering |", ""},
      {{K::AskAgain, {}}, allow + " | - |",
       allow + " | - | [Ask again] help:No question? If asking again does not help, restart your Mac."},
      {{K::AllSet, {}}, "All set |  | - |", ""},
      {{K::MoveToApplications, {}},
       "Move Sorvanel to Applications | macOS only lets it work from there. Move it, then open it again. | Quit "
       "Sorvanel |",
       ""},
      {{K::AgentFailed, "why"}, "Sorvanel could not start | why | Try again |", ""},
      {{K::AgentStopped, {}},
       "Sorvanel did not start | Try again. If it keeps happening, restart your Mac and open Sorvanel. | Try again |",
       ""},
      {{K::ExtensionFailed, "why"}, "The extension was not installed | why | Try again |", ""},
      {{K::FilterRefused, "secret"},
       allow + " | Try again | help:Filtering was not allowed. If macOS stops asking, restart your Mac.", ""},
      {{K::RestartNeeded, {}},
       "Restart your Mac | macOS finishes installing the extension after a restart. Open Sorvanel again afterwards. | "
       "Quit Sorvanel |",
       ""},
  };
  // Counts the rows of the table, so a row lost in an edit fails here; the number has to be raised
  // along with each row added.
  ASSERT_EQ(cases.size(), 17u);
  for (const Case& c : cases) {
    // The stage's name goes into the failure message, since the rows carry no label of their own.
    const std::string name = stage_name(c.stage.kind);
    EXPECT_EQ(describe(setup_screen(c.stage, 19)), c.at19) << name;
    EXPECT_EQ(describe(setup_screen(c.stage, 20)), c.at20.empty() ? c.at19 : c.at20) << name;
  }
  // describe() leaves actions out, so this checks separately that the button labelled "Ask again"
  // does the same as "Try again". At 25 s the stage is past the limit, so front() has a button to
  // return.
  EXPECT_EQ(setup_screen({K::AskAgain, {}}, 25).secondary.front().action, SetupAction::TryAgain);
}

}  // namespace
}  // namespace Sorvanel::permissions
