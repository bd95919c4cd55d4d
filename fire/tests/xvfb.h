// A private X server for the tests that open windows: Xvfb on a display
// number it picks itself, so that tests run side by side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct xcb_connection_t;

namespace sorvanel_fire::testing {

class Xvfb {
 public:
  // Starts the server and waits until it takes connections; throws when it
  // can't be started.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Points HOME, the runtime folder and the configuration, cache and data
// folders of this process (and what it starts) into `folder`, so that a
// window program writes nowhere else.
void use_private_home(const std::string& folder);

// Synthetic input through the XTEST extension of the server in DISPLAY.
// Each call opens its own connection, so it works from any process.
void press_key(const std::string& display, unsigned keysym);
// Presses the keys in order (a chord such as Alt+Left) and releases them in
// reverse order.
void press_chord(const std::string& display, const std::vector<unsigned>& keysyms);
void click_at(const std::string& display, int x, int y);
void move_pointer(const std::string& display, int x, int y);
// Presses or releases the left button where the pointer is.
void press_button(const std::string& display);
void release_button(const std::string& display);
// Turns the wheel where the pointer is: `notches` away from the user
// (button 4) when positive, towards the user (button 5) when negative,
// with the keys of `held` (such as Control) held down meanwhile.
void turn_wheel(const std::string& display, int notches, const std::vector<unsigned>& held = {});

// What a window manager sees of the windows' state: the requests that
// windows send to the root window to add a state to their _NET_WM_STATE
// (it selects the root window's substructure notifications, and so takes
// nothing away from the windows themselves), and the property it writes.
class StateRequests {
 public:
  explicit StateRequests(const std::string& display);
  ~StateRequests();
  StateRequests(const StateRequests&) = delete;
  StateRequests& operator=(const StateRequests&) = delete;

  // The atom name of the next state that `window` asked to have added, or
  // empty when no request is waiting.
  std::string poll_added(unsigned window);
  // Sets the window's _NET_WM_STATE to `states`, as a window manager does.
  void set_states(unsigned window, const std::vector<std::string>& states);

 private:
  xcb_connection_t* connection_;
};

// Another application's window that holds the keyboard focus, as a window
// the user worked in just before: mapped in a corner of the screen, it is
// given the focus at the server's current time.
class FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display);
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  // Whether the window still holds the focus.
  bool has_focus();

 private:
  xcb_connection_t* connection_;
  unsigned window_ = 0;
};

// The colour the screen shows at (x, y), as 0xRRGGBB.
unsigned screen_pixel(const std::string& display, int x, int y);

// The mapped top-level windows of the server, as (x, y, width, height).
struct WindowBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::vector<WindowBox> mapped_windows(const std::string& display);

}  // namespace sorvanel_fire::testing
