/*
 * Parses JSON text in two passes: the first builds nothing and counts nesting, and the second
 * builds the ordered value once the depth is known to be within the limit. Malformed text comes
 * back as none from either pass, not as an exception.
 */
#include "agent/icons/json.h"

namespace sorvanel_agent::icons {
namespace {

// Counts open arrays and objects and stops the parse past the limit, before
// a deep value has been built.
struct DepthCheck : nlohmann::json_sax<nlohmann::ordered_json> {
  int depth = 0;
  // Returning false makes the parser stop at once. With the limit of 128, the 128th nested array
  // or object still passes and the 129th ends the parse.
  bool open() { return ++depth <= kJsonDepthLimit; }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

std::optional<nlohmann::ordered_json> parse_json(std::string_view text) {
  DepthCheck check;
  if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
  // The last argument turns exceptions off, so text that fails here gives a discarded value, which
  // is tested next.
  auto value = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> string_member(const nlohmann::ordered_json& value, const char* key) {
  if (!value.is_object() || !value.contains(key)) return std::nullopt;
  const auto& member = value.at(key);
  if (!member.is_string()) return std::nullopt;
  return member.get<std::string>();
}

}  // namespace sorvanel_agent::icons
