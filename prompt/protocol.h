// The messages between the agent and the prompt: one JSON text a line, the
// agent writing `ToPrompt` to the prompt's standard input and the prompt
// writing `FromPrompt` to its standard output. Both programs link this
// library, so the records and their text form are defined once here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvanel_prompt::protocol {

// Image data (PNG) carried as base64 text on the wire.
using Bytes = std::vector<std::uint8_t>;

enum class Risk : std::uint8_t { Low, Elevated, High };
enum class Verdict : std::uint8_t { Allow, Deny, Ask };
enum class Scope : std::uint8_t { Destination, App };
enum class Duration : std::uint8_t { Once, Today, Always };

std::string_view to_word(Risk risk);
std::string_view to_word(Verdict verdict);
std::string_view to_word(Scope scope);
std::string_view to_word(Duration duration);
std::optional<Risk> risk_from_word(std::string_view word);
std::optional<Verdict> verdict_from_word(std::string_view word);
std::optional<Scope> scope_from_word(std::string_view word);
std::optional<Duration> duration_from_word(std::string_view word);

// A destination shown in a question about a whole program.
struct Site {
  std::string name;
  std::optional<Bytes> icon;

  friend bool operator==(const Site&, const Site&) = default;
};

// What a question is about: this destination of the program ("site"), or the
// whole program ("app") with the sites it has reached before.
struct SiteKind {
  friend bool operator==(const SiteKind&, const SiteKind&) = default;
};
struct AppKind {
  std::vector<Site> sites;

  friend bool operator==(const AppKind&, const AppKind&) = default;
};
using Kind = std::variant<SiteKind, AppKind>;

std::string_view to_word(const Kind& kind);

// One pending question about one connection (or one group of connections of
// one program). The members are in wire order.
struct Question {
  std::uint64_t id = 0;
  std::string app_name;
  std::optional<std::string> app_path;
  std::optional<Bytes> app_icon;
  std::optional<std::string> host;
  std::optional<Bytes> host_icon;
  std::string ip;  // empty when the connection has no address
  std::uint16_t port = 0;
  std::string protocol;  // "tcp", "udp" or "ip protocol {n}"
  Kind kind = SiteKind{};
  std::string reason;
  Risk risk = Risk::Low;
  std::uint32_t flows = 1;
  std::uint32_t similar = 0;
  std::uint64_t remaining_ms = 0;

  // The sample question of the prompt's demo mode, without its icons.
  static Question demo();

  friend bool operator==(const Question&, const Question&) = default;
};

// One answer: the question it answers and the rule the user chose.
struct Response {
  std::uint64_t id = 0;
  Verdict verdict = Verdict::Allow;
  Scope scope = Scope::Destination;
  Duration duration = Duration::Once;

  friend bool operator==(const Response&, const Response&) = default;
};

// Agent to prompt. The only message kind is "queue": the whole list of
// pending questions in the agent's order, never a change; empty when nothing
// is pending.
struct ToPrompt {
  std::vector<Question> questions;

  friend bool operator==(const ToPrompt&, const ToPrompt&) = default;
};

// Prompt to agent: "ready" once at start, "answer" with a `Response`, or
// "dismiss" for a question closed without a decision.
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Dismiss {
  std::uint64_t id = 0;

  friend bool operator==(const Dismiss&, const Dismiss&) = default;
};
using FromPrompt = std::variant<Ready, Response, Dismiss>;

// The message word of a `FromPrompt`: "ready", "answer" or "dismiss".
std::string_view message_type(const FromPrompt& message);

// The compact JSON text of a message, without its line end. Encoding cannot
// fail: text that is not valid UTF-8 is written with U+FFFD in place of the
// bad bytes, so the line the peer reads is always valid UTF-8.
std::string encode_from_prompt(const FromPrompt& message);
std::string encode_to_prompt(const ToPrompt& message);

// Reads the text of one line (its line end removed) as exactly one message.
// White space may surround the JSON value; anything else after it, a member
// given twice, a missing or mistyped member, an unknown word or bad base64
// makes the line unreadable. The error names the fault with the line and
// column where it was found.
std::expected<ToPrompt, std::string> decode_to_prompt(std::string_view line);
std::expected<FromPrompt, std::string> decode_from_prompt(std::string_view line);

// The line both programs write on standard error for a line they could not
// read, line feed included: the received line in quoted form and the error.
std::string unreadable_message_line(std::string_view line, std::string_view error);
// The same for a line longer than `longest` bytes, which is skipped unread.
std::string too_long_message_line(std::size_t longest);
// The line both programs write when the bytes they read stop being UTF-8
// text `at` bytes into a line; they read nothing more after it.
std::string not_text_line(std::size_t at);

// `text` between double quotes, with quotation marks, backslashes and control
// characters escaped by a backslash.
std::string quoted(std::string_view text);

}  // namespace sorvanel_prompt::protocol
