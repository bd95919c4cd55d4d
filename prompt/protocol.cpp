/*
 * Maps the protocol's enums to and from their wire words, supplies the demo question and composes
 * the diagnostic lines for input that can't be read. Each to_word() and its from_word counterpart
 * are two halves of one table, so a new word has to go into both. quoted() renders received bytes
 * as printable text, and unreadable_message_line() builds on it.
 */
#include "prompt/protocol.h"

#include "prompt/utf8.h"

namespace sorvanel_prompt::protocol {

std::string_view to_word(Risk risk) {
  switch (risk) {
    case Risk::Low: return "low";
    case Risk::Elevated: return "elevated";
    case Risk::High: return "high";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when an enumerator is added without a word.
  return "low";
}

std::string_view to_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::Allow: return "allow";
    case Verdict::Deny: return "deny";
    case Verdict::Ask: return "ask";
  }
  return "allow";
}

std::string_view to_word(Scope scope) {
  switch (scope) {
    case Scope::Destination: return "destination";
    case Scope::App: return "app";
  }
  return "destination";
}

std::string_view to_word(Duration duration) {
  switch (duration) {
    case Duration::Once: return "once";
    case Duration::Today: return "today";
    case Duration::Always: return "always";
  }
  return "once";
}

// The match is exact and case-sensitive: "High" or an empty word gives nullopt, and the caller
// decides how to refuse it.
std::optional<Risk> risk_from_word(std::string_view word) {
  if (word == "low") return Risk::Low;
  if (word == "elevated") return Risk::Elevated;
  if (word == "high") return Risk::High;
  return std::nullopt;
}

std::optional<Verdict> verdict_from_word(std::string_view word) {
  if (word == "allow") return Verdict::Allow;
  if (word == "deny") return Verdict::Deny;
  if (word == "ask") return Verdict::Ask;
  return std::nullopt;
}

std::optional<Scope> scope_from_word(std::string_view word) {
  if (word == "destination") return Scope::Destination;
  if (word == "app") return Scope::App;
  return std::nullopt;
}

std::optional<Duration> duration_from_word(std::string_view word) {
  if (word == "once") return Duration::Once;
  if (word == "today") return Duration::Today;
  if (word == "always") return Duration::Always;
  return std::nullopt;
}

// Everything but AppKind counts as "site", so a third alternative in Kind would compile here and
// take that word.
std::string_view to_word(const Kind& kind) {
  return std::holds_alternative<AppKind>(kind) ? "app" : "site";
}

// The visitor needs an overload for each alternative: a new message kind without its word does not
// compile.
std::string_view message_type(const FromPrompt& message) {
  struct Word {
    std::string_view operator()(const Ready&) const { return "ready"; }
    std::string_view operator()(const Response&) const { return "answer"; }
    std::string_view operator()(const Dismiss&) const { return "dismiss"; }
  };
  return std::visit(Word{}, message);
}

Question Question::demo() {
  // Designated initialisers must keep the order in which Question declares its members.
  return Question{
      .id = 1,
      .app_name = "Safari",
      .app_path = "/Applications/Safari.app",
      .app_icon = std::nullopt,
      .host = "www.github.com",
      .host_icon = std::nullopt,
      .ip = "140.82.121.4",
      .port = 443,
      .protocol = "tcp",
      .kind = SiteKind{},
      .reason = "First connection to this host",
      .risk = Risk::Elevated,
      .flows = 1,
      .similar = 0,
      .remaining_ms = 30000,
  };
}

std::string quoted(std::string_view text) {
  std::string out;
  // Enough for text that needs no escapes; each escape makes the result longer than this.
  out.reserve(text.size() + 2);
  out += '"';
  constexpr std::string_view kHex = "0123456789abcdef";
  // "\u{85}" for a control character, "\xff" for a byte that is not UTF-8.
  const auto control = [&](unsigned char c) {
    out += "\\u{";
    if (c >= 0x10) out += kHex[c >> 4];
    out += kHex[c & 0xF];
    out += '}';
  };
  const auto stray_byte = [&](unsigned char c) {
    // Always two digits, unlike the form for control characters.
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    // `continue` inside the switch goes on with the while loop, so a character escaped here skips
    // the tests below.
    switch (c) {
      case '"': out += "\\\""; ++at; continue;
      case '\\': out += "\\\\"; ++at; continue;
      case '\n': out += "\\n"; ++at; continue;
      case '\r': out += "\\r"; ++at; continue;
      case '\t': out += "\\t"; ++at; continue;
      case '\0': out += "\\0"; ++at; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      control(c);
      ++at;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    // Length 0 means no valid sequence starts here. Only one byte is then consumed, so the next is
    // judged afresh: the bytes ff 41 give \xffA.
    const std::size_t length = utf8_sequence_at(text, at);
    if (length == 0) {
      stray_byte(c);
      ++at;
      continue;
    }
    // U+0080 to U+009F, the second block of control characters.
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (c == 0xC2 && second < 0xA0) {
      control(second);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  out += '"';
  return out;
}

// Line feeds in the received text are escaped by quoted(), so they can't split the diagnostic.
std::string unreadable_message_line(std::string_view line, std::string_view error) {
  std::string out = "sorvanel-prompt: unreadable message ";
  out += quoted(line);
  out += ": ";
  out += error;
  out += '\n';
  return out;
}

std::string too_long_message_line(std::size_t longest) {
  return "sorvanel-prompt: unreadable message: the line is longer than " + std::to_string(longest) +
         " bytes; skipped to its end\n";
}

// `at` counts the good bytes before the bad one: with 5, the sixth byte of the line is the bad
// one.
std::string not_text_line(std::size_t at) {
  return "sorvanel-prompt: what was read is not UTF-8 text: a line holds a bad byte after its first " +
         std::to_string(at) + " bytes; nothing more is read\n";
}

}  // namespace sorvanel_prompt::protocol
