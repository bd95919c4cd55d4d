/*
 * Types a key chord into an X server through XTEST. press_chord() opens its own connection, turns
 * each keysym into a key code with keycode_for(), sends the presses and releases, and waits for
 * the server before it disconnects. Failures to connect or to find a key are thrown as
 * std::runtime_error.
 */
#include "ui/tests/x_keys.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace Sorvanel::testing {

namespace {

// The key code that gives `keysym` without modifiers.
xcb_keycode_t keycode_for(xcb_connection_t* c, unsigned keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto cookie = xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count));
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
      xcb_get_keyboard_mapping_reply(c, cookie, nullptr), &std::free);
  if (!reply) throw std::runtime_error("no keyboard mapping");
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int per = reply->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    // The table holds `per` keysyms for each key code, and the first is the one without modifiers.
    // With first = 8 and per = 7, a match at i = 30 is syms[210] and gives key code 38.
    if (syms[i * per] == keysym) return static_cast<xcb_keycode_t>(first + i);
  }
  throw std::runtime_error("no key code for the key");
}

}  // namespace

void press_chord(const std::string& display, const std::vector<unsigned>& keysyms) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(display.c_str(), nullptr),
                                                                 &xcb_disconnect);
  // xcb_connect() returns a connection object even when it fails, so the error has to be asked
  // for.
  if (xcb_connection_has_error(c.get())) throw std::runtime_error("cannot connect to X display " + display);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  std::vector<xcb_keycode_t> codes;
  // All codes are looked up before the first press, so an unknown key throws while no key is held
  // down.
  for (unsigned sym : keysyms) codes.push_back(keycode_for(c.get(), sym));
  for (xcb_keycode_t code : codes) xcb_test_fake_input(c.get(), XCB_KEY_PRESS, code, XCB_CURRENT_TIME, root, 0, 0, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    xcb_test_fake_input(c.get(), XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, root, 0, 0, 0);
  }
  // Waiting for a reply flushes the queued requests and makes sure the server has handled them
  // before the connection closes.
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
}

}  // namespace Sorvanel::testing
