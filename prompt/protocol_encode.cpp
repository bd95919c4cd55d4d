// The text form of the messages: compact JSON, members in a fixed order,
// optional texts written as null and optional icons left out when absent.

#include <charconv>

#include "prompt/base64.h"
#include "prompt/protocol.h"
#include "prompt/utf8.h"

namespace sorvanel_prompt::protocol {

namespace {

// Bytes that may stand unescaped in a JSON string: ASCII from 0x20 up, without the quote and the
// backslash. 0x7F passes too, since JSON demands escapes only below 0x20. Bytes from 0x80 up fail,
// so that append_string checks them as UTF-8.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// A JSON string with the standard escapes. Bytes that are not valid UTF-8
// become U+FFFD, so the line stays valid UTF-8 for the peer's reader.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // Takes the longest run of plain bytes in one append; just the byte that ends the run goes
    // through the switch.
    std::size_t run = at;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(at, run - at));
    at = run;
    // A text that ends in a plain run stops here; the read of text[at] below would otherwise lie
    // past the end.
    if (at == text.size()) break;
    const auto c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          constexpr std::string_view kHex = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        }
        // A valid sequence is copied whole. The `continue` goes to the outer loop and skips the
        // ++at below, which would otherwise swallow the byte after the sequence.
        if (const std::size_t length = utf8_sequence_at(text, at); length != 0) {
          out.append(text.substr(at, length));
          at += length;
          continue;
        }
        // U+FFFD as UTF-8. Just the one bad byte is passed over, so the next byte is judged afresh
        // and valid text after it survives.
        out += "\xEF\xBF\xBD";
        break;
    }
    ++at;
  }
  out += '"';
}

void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check. It writes no terminating zero; result.ptr marks the end.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Base64 text has no character that JSON escapes, so it goes between the quotes without
// append_string.
void append_bytes(std::string& out, const Bytes& bytes) {
  out += '"';
  append_base64(out, bytes);
  out += '"';
}

// `,"name":` — every member here follows another one.
void append_name(std::string& out, std::string_view name) {
  // The name is not escaped, so it must be plain text. The leading comma means that an object's
  // first member has to be written by hand.
  out += ",\"";
  out += name;
  out += "\":";
}

void append_member(std::string& out, std::string_view name, std::string_view text) {
  append_name(out, name);
  append_string(out, text);
}

void append_member(std::string& out, std::string_view name, std::uint64_t number) {
  append_name(out, name);
  append_number(out, number);
}

// The name is written in either case: an absent text gives null, an empty one gives "", and the
// two stay distinct.
void append_optional_text(std::string& out, std::string_view name,
                          const std::optional<std::string>& text) {
  append_name(out, name);
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_optional_bytes(std::string& out, std::string_view name,
                           const std::optional<Bytes>& bytes) {
  // Leaves before the name is written, so that an absent icon adds neither a name nor a stray
  // comma.
  if (!bytes) return;
  append_name(out, name);
  append_bytes(out, *bytes);
}

// Writes a bare value, after a name from the caller: the string "site", or an object such as
// {"app":{"sites":[{"name":"a.com"}]}}. An app without sites still gets an empty array.
void append_kind(std::string& out, const Kind& kind) {
  const auto* app = std::get_if<AppKind>(&kind);
  if (app == nullptr) {
    out += "\"site\"";
    return;
  }
  out += "{\"app\":{\"sites\":[";
  for (std::size_t i = 0; i < app->sites.size(); ++i) {
    const Site& site = app->sites[i];
    if (i != 0) out += ',';
    out += "{\"name\":";
    append_string(out, site.name);
    append_optional_bytes(out, "icon", site.icon);
    out += '}';
  }
  out += "]}}";
}

void append_question(std::string& out, const Question& q) {
  // The id opens the object by hand because the append_ helpers for named members start with a
  // comma.
  out += "{\"id\":";
  append_number(out, q.id);
  append_member(out, "app_name", q.app_name);
  append_optional_text(out, "app_path", q.app_path);
  append_optional_bytes(out, "app_icon", q.app_icon);
  append_optional_text(out, "host", q.host);
  append_optional_bytes(out, "host_icon", q.host_icon);
  append_member(out, "ip", q.ip);
  append_member(out, "port", q.port);
  append_member(out, "protocol", q.protocol);
  append_name(out, "kind");
  append_kind(out, q.kind);
  append_member(out, "reason", q.reason);
  append_member(out, "risk", to_word(q.risk));
  append_member(out, "flows", q.flows);
  append_member(out, "similar", q.similar);
  append_member(out, "remaining_ms", q.remaining_ms);
  out += '}';
}

// Length of the padded base64 text: four characters for each started group of three bytes, so 4
// bytes give (4 + 2) / 3 * 4 = 8.
std::size_t icon_text_size(const std::optional<Bytes>& icon) {
  return icon ? (icon->size() + 2) / 3 * 4 : 0;
}

// Room for a question's text, so that long icon texts are copied only once.
std::size_t estimated_size(const Question& q) {
  // An estimate, not a limit: escapes can make a text longer, as a control character may take six
  // characters. The string then grows as usual, at the cost of another copy.
  std::size_t size = 512 + q.app_name.size() + q.ip.size() + q.reason.size() +
                     q.app_path.value_or("").size() + q.host.value_or("").size() +
                     icon_text_size(q.app_icon) + icon_text_size(q.host_icon);
  if (const auto* app = std::get_if<AppKind>(&q.kind)) {
    // A site's own punctuation and names, {"name":"","icon":""} with a comma, take 22 of the 32.
    for (const Site& site : app->sites) size += 32 + site.name.size() + icon_text_size(site.icon);
  }
  return size;
}

}  // namespace

std::string encode_to_prompt(const ToPrompt& message) {
  // The frame around the questions takes 31 characters, which is also the whole output for an
  // empty queue.
  std::size_t size = 64;
  for (const Question& q : message.questions) size += estimated_size(q);
  std::string out;
  out.reserve(size);
  out += "{\"type\":\"queue\",\"questions\":[";
  for (std::size_t i = 0; i < message.questions.size(); ++i) {
    if (i != 0) out += ',';
    append_question(out, message.questions[i]);
  }
  out += "]}";
  return out;
}

// The type comes first, so the members after it can begin with their commas. A message that is
// neither a Response nor a Dismiss consists of its type alone.
std::string encode_from_prompt(const FromPrompt& message) {
  std::string out = "{\"type\":\"";
  out += message_type(message);
  out += '"';
  if (const auto* response = std::get_if<Response>(&message)) {
    append_member(out, "id", response->id);
    append_member(out, "verdict", to_word(response->verdict));
    append_member(out, "scope", to_word(response->scope));
    append_member(out, "duration", to_word(response->duration));
  } else if (const auto* dismiss = std::get_if<Dismiss>(&message)) {
    append_member(out, "id", dismiss->id);
  }
  out += '}';
  return out;
}

}  // namespace sorvanel_prompt::protocol
