// sorvanel-answer allow | deny | --check: answers the question the prompt
// shows on the X display in DISPLAY with a click of the X server's pointer
// on its right button ("Allow", "Trust App") or its left one ("Block", "Ask
// per Site"), as a user would; --check only tells whether one shows.
// scripts/run uses it on a private X server, where nobody can click. Ends
// with 1 when no prompt shows.
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fire/tests/xvfb.h"

namespace {

// The prompt's window and its card in it, in points: the card is what the
// window takes clicks on, with a margin of 6 all round.
constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 564;
constexpr int kClickMargin = 6;
// Inside the card: its edge, the surface's padding, the gap between the two
// buttons and their height.
constexpr int kInset = 1 + 20;
constexpr int kButtonGap = 8;
constexpr int kButtonHeight = 34;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

struct Card {
  int x = 0, y = 0, width = 0, height = 0;
};

// The prompt's card on the screen, from the input region of its window.
std::optional<Card> prompt_card(xcb_connection_t* c) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &std::free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr),
                                             &std::free);
    if (!geometry || geometry->width != kWindowWidth || geometry->height != kWindowHeight) continue;
    Reply<xcb_shape_get_rectangles_reply_t> shape(
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, children[i], XCB_SHAPE_SK_INPUT), nullptr),
        &std::free);
    if (!shape) continue;
    // The largest rectangle is the card's; an open menu adds one inside it.
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(shape.get());
    std::optional<Card> card;
    for (int r = 0; r < xcb_shape_get_rectangles_rectangles_length(shape.get()); ++r) {
      const Card here{geometry->x + rects[r].x + kClickMargin, geometry->y + rects[r].y + kClickMargin,
                      rects[r].width - 2 * kClickMargin, rects[r].height - 2 * kClickMargin};
      if (!card || here.width * here.height > card->width * card->height) card = here;
    }
    if (card && card->width > 2 * kInset && card->height > 2 * kInset) return card;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc == 2 ? argv[1] : "";
  if (which != "allow" && which != "deny" && which != "--check") {
    std::fputs("usage: sorvanel-answer allow | deny | --check\n", stderr);
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) {
    std::fputs("sorvanel-answer: no DISPLAY\n", stderr);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "sorvanel-answer: cannot connect to %s\n", display);
    return 2;
  }
  const std::optional<Card> card = prompt_card(c);
  xcb_disconnect(c);
  if (!card) return 1;
  if (which == "--check") return 0;
  const int button = (card->width - 2 * kInset - kButtonGap) / 2;
  const int x = card->x + kInset + (which == "allow" ? button + kButtonGap : 0) + button / 2;
  const int y = card->y + card->height - kInset - kButtonHeight / 2;
  sorvanel_fire::testing::click_at(display, x, y);
  return 0;
}
