/*
 * Runs a private Xvfb server for the window tests and acts on it from outside the application.
 * Xvfb starts the server as a child process and yields its display name, which the other helpers
 * take. The input and screen helpers open a connection for one call, send their requests, and wait
 * for the server before closing where they changed something. StateRequests and FocusedWindow hold
 * a connection for their whole life, because they receive events or own a window.
 */
#include "fire/tests/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanel_fire::testing {

// Overwrites the variables for the whole process, so it has to run before code that reads or
// caches these paths. Child processes started later inherit them. The subfolders are only named
// here, not created.
void use_private_home(const std::string& folder) {
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder + "/.cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
}

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connect(const std::string& display) {
  // xcb_connect returns an object even when it fails, and that object must be disconnected too.
  // Taking ownership before the error check covers the throwing path as well.
  Connection c(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(c.get())) throw std::runtime_error("cannot connect to X display " + display);
  return c;
}

// The screen data belongs to the connection, so the root id is copied out by value. Only the first
// screen is considered, and the server is started with just one.
xcb_window_t root_of(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The key code that gives `keysym` without modifiers.
xcb_keycode_t keycode_for(xcb_connection_t* c, unsigned keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  // Both ends are included: codes 8 to 255 make 248, which still fits the request's 8-bit count.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto cookie = xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count));
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
      xcb_get_keyboard_mapping_reply(c, cookie, nullptr), &std::free);
  if (!reply) throw std::runtime_error("no keyboard mapping");
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int per = reply->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    // The reply is one flat table with `per` entries for each key code, the first being the symbol
    // without modifiers. With 7 entries per code, the fourth code starts at index 21. A symbol
    // found only in a shifted column is not matched and ends in the exception below.
    if (syms[i * per] == keysym) return static_cast<xcb_keycode_t>(first + i);
  }
  throw std::runtime_error("no key code for the key");
}

// `detail` is the key code or the button number. For a motion event 0 means that x and y are
// absolute positions on the root window. The request is only queued here, so callers follow up
// with sync.
void fake(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0) {
  xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root_of(c), static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 0);
}

// Waits until the server has handled every request sent so far.
void sync(xcb_connection_t* c) {
  // Asking for a reply flushes the queue, and the server handles one client's requests in order,
  // so the reply proves that the earlier ones are done. Its content is of no interest.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

// Returns only when the server accepts clients, or throws. The server reports its number through a
// pipe: the child inherits the write end and the parent reads the other.
Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(fds[0]);
    // The child's standard streams go to /dev/null, which keeps the server's messages out of the
    // test output.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The write end stays open across exec, so its number can be passed as an argument. With
    // -displayfd the server picks a free display itself, so parallel runs do not collide. With
    // -noreset it keeps its state when the last client leaves, which the short connections of the
    // helpers could otherwise bring about.
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The server writes its display number once it is ready for clients.
  std::string number;
  // The parent has closed its own write end, so if the child exits without writing, for instance
  // with 127 after a failed exec, the read reports end of file instead of blocking, and the number
  // stays empty.
  char ch = 0;
  while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(fds[0]);
  // The destructor does not run for a constructor that throws, so the child has to be stopped and
  // reaped here.
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  // A pid of 0 or below would make kill address a whole group of processes instead of the server.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

void press_key(const std::string& display, unsigned keysym) { press_chord(display, {keysym}); }

void press_chord(const std::string& display, const std::vector<unsigned>& keysyms) {
  Connection c = connect(display);
  std::vector<xcb_keycode_t> codes;
  // The codes are looked up before the first press, so an unknown symbol throws while no key is
  // held down.
  for (unsigned keysym : keysyms) codes.push_back(keycode_for(c.get(), keysym));
  for (xcb_keycode_t code : codes) fake(c.get(), XCB_KEY_PRESS, code);
  // Releasing in reverse order keeps modifiers listed first held around the keys that follow them.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(c.get(), XCB_KEY_RELEASE, *it);
  sync(c.get());
}

void click_at(const std::string& display, int x, int y) {
  Connection c = connect(display);
  // Button events carry no position of their own and happen where the pointer is, so the move has
  // to come first.
  fake(c.get(), XCB_MOTION_NOTIFY, 0, x, y);
  fake(c.get(), XCB_BUTTON_PRESS, 1);
  fake(c.get(), XCB_BUTTON_RELEASE, 1);
  sync(c.get());
}

void move_pointer(const std::string& display, int x, int y) {
  Connection c = connect(display);
  fake(c.get(), XCB_MOTION_NOTIFY, 0, x, y);
  sync(c.get());
}

// The button stays down on the server after this connection closes, until release_button is
// called.
void press_button(const std::string& display) {
  Connection c = connect(display);
  fake(c.get(), XCB_BUTTON_PRESS, 1);
  sync(c.get());
}

void release_button(const std::string& display) {
  Connection c = connect(display);
  fake(c.get(), XCB_BUTTON_RELEASE, 1);
  sync(c.get());
}

void turn_wheel(const std::string& display, int notches, const std::vector<unsigned>& held) {
  Connection c = connect(display);
  std::vector<xcb_keycode_t> codes;
  for (unsigned keysym : held) codes.push_back(keycode_for(c.get(), keysym));
  for (xcb_keycode_t code : codes) fake(c.get(), XCB_KEY_PRESS, code);
  // X reports the wheel as buttons: 4 is up and 5 is down, with one press and release per notch.
  // So -3 gives three clicks of button 5, while 0 gives none but still presses and releases the
  // held keys.
  const std::uint8_t button = notches > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    fake(c.get(), XCB_BUTTON_PRESS, button);
    fake(c.get(), XCB_BUTTON_RELEASE, button);
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(c.get(), XCB_KEY_RELEASE, *it);
  sync(c.get());
}

namespace {

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  // The 0 asks the server to create the atom if it does not exist yet, so the name need not have
  // been used by another client.
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                        &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr), &std::free);
  if (!reply) return {};
  // The name in the reply has no terminating zero, so its length must be given.
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

StateRequests::StateRequests(const std::string& display) : connection_(connect(display).release()) {
  // Clients ask for state changes by sending a message to the root window, and this mask has
  // copies delivered here. The sync makes sure that the selection is in force before the caller's
  // window sends its first request.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_of(connection_), XCB_CW_EVENT_MASK, &mask);
  sync(connection_);
}

StateRequests::~StateRequests() { xcb_disconnect(connection_); }

// Returns the first state named by the next matching request, or an empty string when the queue
// runs out; it does not wait, so callers poll. Events that do not match are dropped, while those
// behind the match stay queued for the next call.
std::string StateRequests::poll_added(unsigned window) {
  const xcb_atom_t state = atom(connection_, "_NET_WM_STATE");
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
    // The top bit marks events sent by another client, as these requests are, and has to be masked
    // off before comparing the type.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (message->window != window || message->type != state || message->format != 32) continue;
    // The first word is the action: 0 removes, 1 adds, 2 toggles. The state atoms follow it.
    if (message->data.data32[0] != 1) continue;  // not an addition
    return atom_name(connection_, message->data.data32[1]);
  }
  return {};
}

// Plays the window manager's part by replacing the window's whole state list, so a state left out
// of `states` is taken away.
void StateRequests::set_states(unsigned window, const std::vector<std::string>& states) {
  std::vector<xcb_atom_t> atoms;
  for (const std::string& name : states) atoms.push_back(atom(connection_, name));
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(connection_, "_NET_WM_STATE"),
                      XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()), atoms.data());
  sync(connection_);
}

FocusedWindow::FocusedWindow(const std::string& display) : connection_(connect(display).release()) {
  xcb_connection_t* c = connection_;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window_ = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, window_);
  sync(c);
  // The focus can only be set on a viewable window: once the map is done.
  for (int i = 0; i < 500; ++i) {
    // Up to 500 tries with 2 ms pauses give the map about a second; after that the focus request
    // is sent regardless.
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr), &std::free);
    if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) break;
    ::usleep(2000);
  }
  // If the window stops being viewable, the focus falls back to the window under the pointer.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  sync(c);
}

FocusedWindow::~FocusedWindow() {
  xcb_destroy_window(connection_, window_);
  // Waits until the window is really gone, so the next test does not find it on the screen.
  sync(connection_);
  xcb_disconnect(connection_);
}

bool FocusedWindow::has_focus() {
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr), &std::free);
  return focus && focus->focus == window_;
}

unsigned screen_pixel(const std::string& display, int x, int y) {
  Connection c = connect(display);
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(c.get(),
                          xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_of(c.get()),
                                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
                          nullptr),
      &std::free);
  // A failed read gives 0, the same value as a black pixel.
  if (!image || xcb_get_image_data_length(image.get()) < 4) return 0;
  const std::uint8_t* data = xcb_get_image_data(image.get());
  // 24-bit depth in 32-bit pixels, least significant byte first: blue, green, red.
  return static_cast<unsigned>(data[2]) << 16 | static_cast<unsigned>(data[1]) << 8 | data[0];
}

std::vector<WindowBox> mapped_windows(const std::string& display) {
  Connection c = connect(display);
  std::vector<WindowBox> boxes;
  auto tree = xcb_query_tree(c.get(), root_of(c.get()));
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> reply(xcb_query_tree_reply(c.get(), tree, nullptr),
                                                                       &std::free);
  if (!reply) return boxes;
  const xcb_window_t* children = xcb_query_tree_children(reply.get());
  // The children of the root come in stacking order, bottom first, and the boxes keep that order.
  // Positions are relative to the root, and sizes leave out the border.
  for (int i = 0; i < xcb_query_tree_children_length(reply.get()); ++i) {
    auto attrs = xcb_get_window_attributes(c.get(), children[i]);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
        xcb_get_window_attributes_reply(c.get(), attrs, nullptr), &std::free);
    // A window can vanish between the listing and this query; its reply is then null and it is
    // skipped, as it is for the geometry below.
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    auto geometry = xcb_get_geometry(c.get(), children[i]);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c.get(), geometry, nullptr), &std::free);
    if (g) boxes.push_back({g->x, g->y, g->width, g->height});
  }
  return boxes;
}

}  // namespace sorvanel_fire::testing
