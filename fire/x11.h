// The X11 calls behind the window helpers, through the application's xcb
// connection. Each does nothing and answers false when the application does
// not run on X11 or the window has no native window yet.
#pragma once

#include <QRect>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QWindow;

namespace sorvanel_fire::x11 {

// Sets the window's input region (the part that takes pointer events) to
// the union of `region`, in device pixels; no rectangles let every event
// through.
bool set_input_region(QWindow* window, const std::vector<QRect>& region);

// Whether the X server has any pointer button held, whichever window or
// application it was pressed on; nothing without an X11 connection.
std::optional<bool> pointer_buttons_held();

// The window's input region as the X server holds it.
std::vector<QRect> input_region(QWindow* window);

// Adds `states` (atom names such as "_NET_WM_STATE_SKIP_TASKBAR") to the
// window's _NET_WM_STATE, for a window that is not mapped yet.
bool add_wm_states(QWindow* window, const QStringList& states);

// The atom names of the window's _NET_WM_STATE.
QStringList wm_states(QWindow* window);

// Asks the window manager to add `state` to the window's _NET_WM_STATE, by
// the client message a mapped window sends to the root window.
bool request_wm_state(QWindow* window, const QString& state);

// Calls `changed` on the UI thread after every change of the window's
// _NET_WM_STATE, for as long as the window lives.
bool watch_wm_states(QWindow* window, std::function<void()> changed);

// Gives the mapped window the keyboard focus at the server's current time,
// which no earlier focus change of another application outdates (a request
// stamped with the application's last event time would be ignored then).
bool take_focus(QWindow* window);

// Shows the window on every virtual desktop (_NET_WM_DESKTOP all).
bool show_on_all_desktops(QWindow* window);

}  // namespace sorvanel_fire::x11
