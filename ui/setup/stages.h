// The setup situation as one of 17 stages, and the texts and buttons of the
// setup screen for a stage and the time spent in it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/setup/permissions.h"

namespace Sorvanel::permissions {

struct SetupStage {
  enum class Kind : std::uint8_t {
    MoveToApplications = 0,
    AgentFailed = 1,
    AgentStopped = 2,
    ExtensionFailed = 3,
    FilterRefused = 4,
    RestartNeeded = 5,
    Checking = 6,
    NeedsSetUp = 7,
    StartingAgent = 8,
    AgentNeedsApproval = 9,
    AddExtension = 10,
    AddingExtension = 11,
    ApproveExtension = 12,
    EnableExtension = 13,
    AllowFiltering = 14,
    AskAgain = 15,
    AllSet = 16,
  };
  Kind kind = Kind::Checking;
  std::string text;  // AgentFailed, ExtensionFailed and FilterRefused carry one

  bool is(Kind k) const { return kind == k; }
  bool problem() const { return static_cast<int>(kind) <= 5; }
  // Variant and message.
  friend bool operator==(const SetupStage&, const SetupStage&) = default;
};

// The stage's name, as in "Checking".
const char* stage_name(SetupStage::Kind kind);
// For test output: the name and the message.
inline void PrintTo(const SetupStage& stage, std::ostream* out);

SetupStage setup_stage(const Snapshot& snapshot);

inline void PrintTo(const SetupStage& stage, std::ostream* out) {
  *out << stage_name(stage.kind);
  if (!stage.text.empty()) *out << " (" << stage.text << ")";
}

}  // namespace Sorvanel::permissions

namespace Sorvanel::onboarding {

using permissions::SetupStage;

enum class SetupAction : std::uint8_t {
  SetUp = 0,
  AddExtension = 1,
  OpenLoginItems = 2,
  OpenSystemSettings = 3,
  AllowFiltering = 4,
  TryAgain = 5,
  Quit = 6,
  None = 255,
};

struct LabelledAction {
  SetupAction action = SetupAction::None;
  std::string label;
  friend bool operator==(const LabelledAction&, const LabelledAction&) = default;
};

struct SetupScreen {
  std::string title;
  std::string body;
  std::optional<LabelledAction> primary;
  std::vector<LabelledAction> secondary;
  std::optional<std::string> slow_note;
  std::optional<std::string> where_note;
  std::optional<std::string> help_note;
  friend bool operator==(const SetupScreen&, const SetupScreen&) = default;
};

// `seconds`: whole seconds since the stage began; the later help shows from
// 20 s on.
SetupScreen setup_screen(const SetupStage& stage, std::uint64_t seconds);

// The setup progress of a stage, 0 to 3.
unsigned setup_progress(SetupStage::Kind kind);

}  // namespace Sorvanel::onboarding
