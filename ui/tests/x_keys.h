// Key chords typed through the XTEST extension of the X server in DISPLAY.
#pragma once

#include <string>
#include <vector>

namespace Sorvanel::testing {

// Presses the keys in order and releases them in reverse order.
void press_chord(const std::string& display, const std::vector<unsigned>& keysyms);

}  // namespace Sorvanel::testing
