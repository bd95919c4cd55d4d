/*
 * Picks the warning's colour and texts: Missing has its own amber and wording, while the two
 * service kinds share a title and the reds and differ only in the description.
 */
#include "ui/setup/callout.h"

namespace Sorvanel::permissions {

MissingCallout missing_callout(CalloutKind kind, bool dark) {
  if (kind == CalloutKind::Missing) {
    return {dark ? theme::Hsla{0.11f, 0.85f, 0.66f, 1} : theme::Hsla{0.08f, 0.90f, 0.45f, 1},
            "Sorvanel needs your permission", "Allow the missing permissions to start protecting your traffic."};
  }
  return {dark ? theme::Hsla{0, 0.72f, 0.64f, 1} : theme::Hsla{0, 0.72f, 0.52f, 1}, "Sorvanel is not active",
          kind == CalloutKind::Extension ? "The network extension could not be turned on."
                                         : "The Sorvanel agent isn't working."};
}

}  // namespace Sorvanel::permissions
