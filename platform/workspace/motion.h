// Whether the desktop asks programs to keep motion to a minimum: GNOME's
// "enable-animations" key of "org.gnome.desktop.interface" set to false.
// The key is read with the `gsettings` program, started from an argument
// list (never through a shell); a desktop without that schema, or without
// the program, asks for nothing. SORVANEL_REDUCE_MOTION overrides the
// desktop: "1" means reduce motion, "0" means do not.
//
// Runs a short-lived program: call it off the UI thread, or rarely.
// Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanel_platform::workspace {

inline constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
inline constexpr const char* kAnimationsKey = "enable-animations";

// The argument list that reads the key.
std::vector<std::string> animations_command();

// What `gsettings get` printed for the key: "false" (with or without a
// line end) asks to reduce motion; anything else, an error text included,
// does not.
bool reduce_motion_of(std::string_view printed);

// The override of SORVANEL_REDUCE_MOTION; none when it is unset or empty.
std::optional<bool> reduce_motion_override();

// The override when set, else the desktop's setting.
bool reduce_motion();

}  // namespace sorvanel_platform::workspace
