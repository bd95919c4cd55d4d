// The X11 calls behind the window helpers, through the application's xcb
// connection. Each does nothing and answers false when the application does
// not run on X11 or the window has no native window yet.
#pragma once

#include <QRect>
#include <QStringList>
#include <vector>

class QWindow;

namespace sorvanel_fire::x11 {

// Sets the window's input region (the part that takes pointer events) to
// `region` in device pixels; an empty region lets every event through.
bool set_input_region(QWindow* window, const QRect& region);

// The window's input region as the X server holds it.
std::vector<QRect> input_region(QWindow* window);

// Adds `states` (atom names such as "_NET_WM_STATE_SKIP_TASKBAR") to the
// window's _NET_WM_STATE, for a window that is not mapped yet.
bool add_wm_states(QWindow* window, const QStringList& states);

// The atom names of the window's _NET_WM_STATE.
QStringList wm_states(QWindow* window);

// Shows the window on every virtual desktop (_NET_WM_DESKTOP all).
bool show_on_all_desktops(QWindow* window);

}  // namespace sorvanel_fire::x11
