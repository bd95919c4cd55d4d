// The pages of the main window: each kind's QML file and model, entered in
// the page registry before the first window opens.
#pragma once

namespace Sorvanel {

void register_pages();

}  // namespace Sorvanel
