// A private X server for the tests that open windows: Xvfb on a display
// number it picks itself, so that tests run side by side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

// Synthetic input through the XTEST extension of the server in DISPLAY.
// Each call opens its own connection, so it works from any process.
void press_key(const std::string& display, unsigned keysym);
void click_at(const std::string& display, int x, int y);

// The mapped top-level windows of the server, as (x, y, width, height).
struct WindowBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::vector<WindowBox> mapped_windows(const std::string& display);

}  // namespace sorvanel_fire::testing
