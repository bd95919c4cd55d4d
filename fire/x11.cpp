/*
 * Talks to the X server over the connection that Qt already holds, to shape a window's input, move
 * the focus and read or change its window manager properties. The public functions first fetch the
 * connection, and those that take a window then its native id, and give up with an empty or false
 * answer if either is missing. Setters queue a request and flush it, so true means that it was
 * sent, not that the server or window manager acted on it. Getters wait for a reply.
 */
#include "fire/x11.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace sorvanel_fire::x11 {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they need free, not delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The connection belongs to Qt: callers use it but must not close it. Null on other platforms or
// without an application object.
xcb_connection_t* connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

// The native window of `window`, created if need be; 0 when there is none.
xcb_window_t native(QWindow* window) {
  if (!window) return 0;
  return static_cast<xcb_window_t>(window->winId());
}

// Waits for the server's answer on each call. The 0 asks it to create an atom that doesn't exist
// yet, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const QString& name) {
  const QByteArray bytes = name.toLatin1();
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(bytes.size()), bytes.constData());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

bool set_input_region(QWindow* window, const std::vector<QRect>& region) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  std::vector<xcb_rectangle_t> rects;
  for (const QRect& r : region) {
    // An invalid QRect can have a negative width, which the unsigned cast below would turn into a
    // huge one: -5 becomes 65531.
    if (r.isEmpty()) continue;
    rects.push_back(xcb_rectangle_t{static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                                    static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
  }
  // Replaces the earlier input region; the offsets 0, 0 leave the rectangles relative to the
  // window's origin. Unsorted promises the server no order. With no rectangles the region is
  // empty, and the window gets no pointer events.
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                       static_cast<std::uint32_t>(rects.size()), rects.data());
  // xcb buffers requests, so without a flush this one could wait until something else sends the
  // buffer.
  xcb_flush(c);
  return true;
}

bool take_focus(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  // Should the window stop being viewable later, the focus falls back to its parent.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  xcb_flush(c);
  return true;
}

std::optional<bool> pointer_buttons_held() {
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  if (!reply) return std::nullopt;
  constexpr std::uint16_t kButtons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 |
                                     XCB_KEY_BUT_MASK_BUTTON_3 | XCB_KEY_BUT_MASK_BUTTON_4 |
                                     XCB_KEY_BUT_MASK_BUTTON_5;
  // The mask also carries modifier keys, so it is cut down to the buttons: Shift alone (0x001)
  // gives false, Shift with the left button (0x101) gives true.
  return (reply->mask & kButtons) != 0;
}

std::vector<QRect> input_region(QWindow* window) {
  std::vector<QRect> rects;
  xcb_connection_t* c = connection();
  if (!c) return rects;
  const xcb_window_t id = native(window);
  if (id == 0) return rects;
  const auto cookie = xcb_shape_get_rectangles(c, id, XCB_SHAPE_SK_INPUT);
  Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(c, cookie, nullptr));
  if (!reply) return rects;
  // Points into the reply, which must stay alive until the loop has copied the rectangles.
  const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
  const int n = xcb_shape_get_rectangles_rectangles_length(reply.get());
  for (int i = 0; i < n; ++i) rects.emplace_back(r[i].x, r[i].y, r[i].width, r[i].height);
  return rects;
}

bool add_wm_states(QWindow* window, const QStringList& states) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  const xcb_atom_t property = atom(c, QStringLiteral("_NET_WM_STATE"));
  std::vector<xcb_atom_t> atoms;
  for (const QString& name : states) atoms.push_back(atom(c, name));
  // Appending keeps the states already there, but doesn't look for duplicates.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, id, property, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());
  xcb_flush(c);
  return true;
}

QStringList wm_states(QWindow* window) {
  QStringList names;
  xcb_connection_t* c = connection();
  if (!c) return names;
  const xcb_window_t id = native(window);
  if (id == 0) return names;
  // The length counts 32-bit units, so at most 64 atoms are read. The first 0 leaves the property
  // in place after reading.
  const auto cookie = xcb_get_property(c, 0, id, atom(c, QStringLiteral("_NET_WM_STATE")), XCB_ATOM_ATOM, 0, 64);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  // A property that isn't set comes back with format 0 and so gives an empty list.
  if (!reply || reply->format != 32) return names;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes and an atom takes four: 12 bytes are 3 atoms.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr));
    // An atom whose name can't be fetched is left out, so the list can be shorter than the
    // property.
    if (!name) continue;
    names.append(QString::fromLatin1(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())));
  }
  return names;
}

bool request_wm_state(QWindow* window, const QString& state) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  constexpr std::uint32_t kAdd = 1;
  constexpr std::uint32_t kFromApplication = 1;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = atom(c, QStringLiteral("_NET_WM_STATE"));
  event.data.data32[0] = kAdd;
  event.data.data32[1] = atom(c, state);
  // The message has room for two states to change at once; 0 means there is no second one.
  event.data.data32[2] = 0;
  event.data.data32[3] = kFromApplication;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // These two masks bring the event to the window manager, which selects for them on the root
  // window.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  return true;
}

namespace {

// Passes the property changes of one window's _NET_WM_STATE on; lives as a
// child of the window.
class StateWatcher : public QObject, public QAbstractNativeEventFilter {
 public:
  StateWatcher(QWindow* window, xcb_window_t id, xcb_atom_t property, std::function<void()> changed)
      : QObject(window), id_(id), property_(property), changed_(std::move(changed)) {
    qGuiApp->installNativeEventFilter(this);
  }
  ~StateWatcher() override {
    // The application object may already be gone when the window is destroyed late in shutdown.
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it off lets those count too: 156
    // becomes 28, a property notification.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window != id_ || notify->atom != property_) return false;
    // Out of the event filter, where X requests of our own are safe.
    QMetaObject::invokeMethod(this, [this] { changed_(); }, Qt::QueuedConnection);
    // False on every path: the filter only looks on, and Qt still handles the event.
    return false;
  }

 private:
  xcb_window_t id_;
  xcb_atom_t property_;
  std::function<void()> changed_;
};

}  // namespace

bool watch_wm_states(QWindow* window, std::function<void()> changed) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  // The window owns the watcher as its parent. Each call adds another one, so watching twice runs
  // both callbacks.
  new StateWatcher(window, id, atom(c, QStringLiteral("_NET_WM_STATE")), std::move(changed));
  return true;
}

bool show_on_all_desktops(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  // The window manager convention for "all desktops" in place of a desktop's index.
  const std::uint32_t all = 0xFFFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, QStringLiteral("_NET_WM_DESKTOP")),
                      XCB_ATOM_CARDINAL, 32, 1, &all);
  xcb_flush(c);
  return true;
}

}  // namespace sorvanel_fire::x11
