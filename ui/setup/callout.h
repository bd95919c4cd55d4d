// The compact warning the settings and detail pages show while something
// protection needs is missing: its colour and texts by kind.
#pragma once

#include <cstdint>
#include <string>

#include "ui/theme/theme.h"

namespace Sorvanel::permissions {

enum class CalloutKind : std::uint8_t {
  Extension = 0,  // the extension is not working
  Agent = 1,      // the agent is not working
  Missing = 2,    // permissions are missing
};

struct MissingCallout {
  theme::Hsla colour;
  std::string title;
  std::string description;
  friend bool operator==(const MissingCallout&, const MissingCallout&) = default;
};

// Amber for missing permissions, red for a service that is not working, each
// in the shade of the appearance.
MissingCallout missing_callout(CalloutKind kind, bool dark);

}  // namespace Sorvanel::permissions
