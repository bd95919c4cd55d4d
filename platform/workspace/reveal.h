// Showing a file or bundle selected in the desktop's file manager. The
// file manager is started from an argument list, never through a shell,
// and is not waited for. SORVANEL_FILE_MANAGER names a program to start
// instead, with the path as its one argument (tests put a stand-in there).
//
// Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

namespace sorvanel_platform::workspace {

// The argument list that shows `path`: the program of SORVANEL_FILE_MANAGER
// and the path when it is set, else the session bus call that asks the
// file manager to show the item ("file://" and the path, percent-encoded).
std::vector<std::string> reveal_command(const std::string& path);

// Starts the command; false when it could not be started.
bool reveal(const std::string& path);

}  // namespace sorvanel_platform::workspace
