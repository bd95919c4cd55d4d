// Keeping a window visible and in front although its application is not
// the active one.
#pragma once

class QWindow;

namespace sorvanel_fire::front {

// Shows `window` if it is hidden and raises it above the others, without
// activating it. Does nothing without a window.
void keep(QWindow* window);

}  // namespace sorvanel_fire::front
