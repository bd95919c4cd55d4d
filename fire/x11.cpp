#include "fire/x11.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace sorvanel_fire::x11 {

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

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

xcb_atom_t atom(xcb_connection_t* c, const QString& name) {
  const QByteArray bytes = name.toLatin1();
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(bytes.size()), bytes.constData());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

bool set_input_region(QWindow* window, const QRect& region) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  xcb_rectangle_t rect{};
  std::uint32_t count = 0;
  if (!region.isEmpty()) {
    rect = xcb_rectangle_t{static_cast<std::int16_t>(region.x()), static_cast<std::int16_t>(region.y()),
                           static_cast<std::uint16_t>(region.width()),
                           static_cast<std::uint16_t>(region.height())};
    count = 1;
  }
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                       count, &rect);
  xcb_flush(c);
  return true;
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
  const auto cookie = xcb_get_property(c, 0, id, atom(c, QStringLiteral("_NET_WM_STATE")), XCB_ATOM_ATOM, 0, 64);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  if (!reply || reply->format != 32) return names;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr));
    if (!name) continue;
    names.append(QString::fromLatin1(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())));
  }
  return names;
}

bool show_on_all_desktops(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t id = native(window);
  if (id == 0) return false;
  const std::uint32_t all = 0xFFFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, QStringLiteral("_NET_WM_DESKTOP")),
                      XCB_ATOM_CARDINAL, 32, 1, &all);
  xcb_flush(c);
  return true;
}

}  // namespace sorvanel_fire::x11
