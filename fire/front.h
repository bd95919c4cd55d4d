// Keeping a window visible and in front although its application is not
// the active one.
#pragma once

class QWindow;

namespace sorvanel_fire::front {

// Shows `window` without activating it if it is hidden, raises it above the
// others and asks the window manager to keep it above them; whenever the
// window manager takes that state away later, it is asked again. Does
// nothing without a window.
void keep(QWindow* window);

}  // namespace sorvanel_fire::front
