/*
 * Fills the sample question with the two embedded pictures, copying each into a buffer of its own
 * and moving that into the result, so that changing the question leaves the built-in data alone.
 */
#include "prompt/demo.h"

namespace sorvanel_prompt {

namespace embedded {
// Generated from resources/ at build time (embed_bytes.cmake).
extern const std::span<const std::uint8_t> demo_app_icon;
extern const std::span<const std::uint8_t> demo_site_icon;
}  // namespace embedded

namespace demo {

// Returns a view; the bytes are copied only in question().
std::span<const std::uint8_t> app_icon_png() { return embedded::demo_app_icon; }
std::span<const std::uint8_t> site_icon_png() { return embedded::demo_site_icon; }

protocol::Question question() {
  protocol::Bytes app_icon(app_icon_png().begin(), app_icon_png().end());
  protocol::Bytes site_icon(site_icon_png().begin(), site_icon_png().end());
  protocol::Question q = protocol::Question::demo();
  q.app_icon = std::move(app_icon);
  q.host_icon = std::move(site_icon);
  return q;
}

}  // namespace demo
}  // namespace sorvanel_prompt
