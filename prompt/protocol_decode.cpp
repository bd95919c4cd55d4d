// Reading the messages. The JSON text is read strictly into a tree first
// (json_tree.h); the walk below then checks every member it knows, skips the
// ones it does not, and refuses the whole message at the first fault.

#include <charconv>
#include <limits>
#include <span>

#include "prompt/base64.h"
#include "prompt/json_tree.h"
#include "prompt/protocol.h"

namespace sorvanel_prompt::protocol {

namespace {

using json::kNone;
using json::Node;
using json::Tree;
using json::Type;

// A fault found by the walk, thrown to its entry point and turned into the
// error text there.
struct Refusal {
  // The fault alone, without its place; decode() appends that.
  std::string what;
  // Offset in the line, from which json::location() makes the place in the error text.
  std::size_t at;
};

// The "found ..." part of a type error. A number appears as written, a string only by its type;
// where the text itself matters, refuse_word() quotes it.
std::string found(const Node& node) {
  switch (node.type) {
    case Type::Null: return "null";
    case Type::Boolean: return node.boolean ? "true" : "false";
    case Type::Number: return node.text;
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
  }
  return "a value";
}

// Adds quotation marks without escaping, so it is for the members and words this code knows. Text
// from the message goes through quoted() instead.
std::string name(std::string_view member) { return "\"" + std::string(member) + "\""; }

// Being noreturn, it lets functions such as integer() end in a refusal without a return value. A
// port sent as a string gives: "port": expected an integer from 0 to 65535, found a string.
[[noreturn]] void refuse_type(const Node& node, std::string_view member, std::string_view expected) {
  throw Refusal{name(member) + ": expected " + std::string(expected) + ", found " + found(node),
                node.at};
}

// "expected "a", "b" or "c""
std::string one_of(std::span<const std::string_view> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The separator precedes every word but the first, and " or " precedes the last, so two words
    // get no comma: "site" or "app".
    if (i != 0) text += i + 1 == words.size() ? " or " : ", ";
    text += name(words[i]);
  }
  return text;
}

// Expects a string node, whose text it quotes; the callers check the type first.
[[noreturn]] void refuse_word(const Node& node, std::string_view member,
                              std::span<const std::string_view> words) {
  throw Refusal{name(member) + ": unknown word " + quoted(node.text) + ", expected " + one_of(words),
                node.at};
}

// An absent member has no place of its own, so the error points at the object that lacks it.
[[noreturn]] void refuse_missing(const Node& object, std::string_view member) {
  throw Refusal{"missing member " + name(member), object.at};
}

// Reads messages out of a parsed tree. Nodes are linked by index: `first` leads to a container's
// first child, `next` to the following sibling, and kNone ends the chain. A reader returns a
// checked value or throws a Refusal, so its callers need no error paths; decode() catches it.
// References handed out point into the tree and are good only while it lives.
class Walk {
 public:
  explicit Walk(const Tree& tree) : tree_(tree) {}

  const Node& node(std::size_t index) const { return tree_[index]; }

  // Calls `visit(child)` for each member of an object or item of an array.
  template <typename Visit>
  void each(const Node& container, Visit&& visit) const {
    for (std::size_t child = container.first; child != kNone; child = node(child).next) {
      visit(node(child));
    }
  }

  // Null means the member is absent. A member whose value is null still gives a node, of
  // Type::Null, so the two cases stay apart.
  const Node* member(const Node& object, std::string_view key) const {
    for (std::size_t child = object.first; child != kNone; child = node(child).next) {
      if (node(child).key == key) return &node(child);
    }
    return nullptr;
  }

  const Node& object(const Node& value, std::string_view what) const {
    if (value.type != Type::Object) refuse_type(value, what, "an object");
    return value;
  }

  // The message word of `type`, which must be one of `words`.
  std::string_view message_word(std::span<const std::string_view> words) const {
    const Node& message = tree_.root();
    // The root can be any JSON value, so its type is checked before a member is looked up in it.
    if (message.type != Type::Object) {
      throw Refusal{"expected a message object, found " + found(message), message.at};
    }
    const Node* type = member(message, "type");
    if (type == nullptr) refuse_missing(message, "type");
    const std::string_view word = text(*type, "type");
    for (std::string_view w : words) {
      // Returns the caller's own word, not the text in the tree, so the result does not depend on
      // the tree's lifetime.
      if (w == word) return w;
    }
    refuse_word(*type, "type", words);
  }

  // The target type sets the range: for a port, 65535 passes and 65536 is refused. A wrong type, a
  // wrong notation and a number out of range all end in the same refusal below.
  template <typename T>
  static T integer(const Node& value, std::string_view member) {
    constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
    if (value.type == Type::Number) {
      // Written as plain digits: no sign, fraction or exponent.
      const std::string& digits = value.text;
      // Refuses -1, 80.0 and 1e3, even where the value itself would be a whole number in range.
      if (digits.find_first_of("-.eE") == std::string::npos) {
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // from_chars reports a number beyond 64 bits as an error, the end test demands that the
        // whole text was read, and the last test applies the limit of a narrower T.
        if (error == std::errc{} && end == digits.data() + digits.size() && number <= kMax) {
          return static_cast<T>(number);
        }
      }
    }
    refuse_type(value, member, "an integer from 0 to " + std::to_string(kMax));
  }

  // Returns a reference into the tree; callers that keep the text copy it into their record.
  static const std::string& text(const Node& value, std::string_view member) {
    if (value.type != Type::String) refuse_type(value, member, "a string");
    return value.text;
  }

  // Only a member that is present gets here; an absent one keeps the record's default. An empty
  // string is a value of its own and does not become nullopt.
  static std::optional<std::string> optional_text(const Node& value, std::string_view member) {
    if (value.type == Type::Null) return std::nullopt;
    if (value.type != Type::String) refuse_type(value, member, "a string or null");
    return value.text;
  }

  static std::optional<Bytes> optional_bytes(const Node& value, std::string_view member) {
    if (value.type == Type::Null) return std::nullopt;
    if (value.type != Type::String) refuse_type(value, member, "base64 text or null");
    auto bytes = decode_base64(value.text);
    // The place given is that of the whole string, not of the bad character in it.
    if (!bytes) throw Refusal{name(member) + ": invalid base64: " + bytes.error(), value.at};
    // Moved out, since returning *bytes plainly would copy the image data.
    return std::move(*bytes);
  }

  // `from_word` alone decides what is accepted; `words` only feeds the error text, so the two must
  // be kept in step. A risk of "High" gives: "risk": unknown word "High", expected "low",
  // "elevated" or "high".
  template <typename E, std::size_t N>
  static E word(const Node& value, std::string_view member, std::optional<E> (*from_word)(std::string_view),
                const std::string_view (&words)[N]) {
    if (const auto e = from_word(text(value, member))) return *e;
    refuse_word(value, member, words);
  }

  Site site(const Node& value) const {
    // An array item has no name of its own, so a refusal names the member "sites" that holds it.
    const Node& object = this->object(value, "sites");
    Site site;
    // An empty name is accepted, so the string can't show whether the member was there.
    bool named = false;
    each(object, [&](const Node& m) {
      if (m.key == "name") {
        site.name = text(m, "name");
        named = true;
      } else if (m.key == "icon") {
        site.icon = optional_bytes(m, "icon");
      }
    });
    if (!named) refuse_missing(object, "name");
    return site;
  }

  // "site", or an object with the single member "site" (null or an empty
  // object) or "app" (an object holding "sites").
  Kind kind(const Node& value) const {
    static constexpr std::string_view kKinds[] = {"site", "app"};
    if (value.type == Type::String) {
      if (value.text == "site") return SiteKind{};
      // A known word in the wrong form, so it gets its own message instead of "unknown word".
      if (value.text == "app") {
        throw Refusal{"\"kind\": \"app\" must be an object that holds its sites", value.at};
      }
      refuse_word(value, "kind", kKinds);
    }
    if (value.type != Type::Object) refuse_type(value, "kind", "\"site\" or an object");
    // Also guards the access below: an empty object has no first child. Unknown members are not
    // skipped here, as they would add to the count.
    if (value.size != 1) {
      throw Refusal{"\"kind\": expected an object with one member, found " + std::to_string(value.size),
                    value.at};
    }
    const Node& inner = node(value.first);
    if (inner.key == "site") {
      // {"site":null} and {"site":{}} pass, {"site":{"x":1}} does not.
      const bool empty = inner.type == Type::Null || (inner.type == Type::Object && inner.size == 0);
      if (!empty) refuse_type(inner, "site", "null or an empty object");
      return SiteKind{};
    }
    if (inner.key != "app") {
      // The faulty word is the member's key, so the error points at the key and not at its value.
      throw Refusal{"\"kind\": unknown word " + quoted(inner.key) + ", expected " + one_of(kKinds),
                    inner.key_at};
    }
    const Node& app = object(inner, "app");
    const Node* sites = member(app, "sites");
    // The list itself is required, but it may be empty: {"app":{"sites":[]}} is a valid kind.
    if (sites == nullptr) refuse_missing(app, "sites");
    if (sites->type != Type::Array) refuse_type(*sites, "sites", "an array");
    AppKind kind;
    kind.sites.reserve(sites->size);
    each(*sites, [&](const Node& s) { kind.sites.push_back(site(s)); });
    return kind;
  }

  Question question(const Node& value) const {
    static constexpr std::string_view kRisks[] = {"low", "elevated", "high"};
    const Node& object = this->object(value, "questions");
    // Starts from the record's defaults, which stand for optional members left out: kind "site", 1
    // flow, 0 similar, 0 ms remaining.
    Question q;
    // The members a question can't do without, in wire order.
    static constexpr std::string_view kRequired[] = {"id", "app_name", "ip", "port",
                                                     "protocol", "reason", "risk"};
    // Runs parallel to kRequired. The values can't replace it, because port 0 and an empty ip are
    // valid and equal the defaults.
    bool seen[std::size(kRequired)] = {};
    each(object, [&](const Node& m) {
      const std::string& key = m.key;
      for (std::size_t i = 0; i < std::size(kRequired); ++i) {
        if (key == kRequired[i]) seen[i] = true;
      }
      // A key that matches no branch falls through unread. A new member that must be present needs
      // a branch here and an entry in kRequired.
      if (key == "id") {
        q.id = integer<std::uint64_t>(m, key);
      } else if (key == "app_name") {
        q.app_name = text(m, key);
      } else if (key == "app_path") {
        q.app_path = optional_text(m, key);
      } else if (key == "app_icon") {
        q.app_icon = optional_bytes(m, key);
      } else if (key == "host") {
        q.host = optional_text(m, key);
      } else if (key == "host_icon") {
        q.host_icon = optional_bytes(m, key);
      } else if (key == "ip") {
        q.ip = text(m, key);
      } else if (key == "port") {
        q.port = integer<std::uint16_t>(m, key);
      } else if (key == "protocol") {
        q.protocol = text(m, key);
      } else if (key == "kind") {
        q.kind = kind(m);
      } else if (key == "reason") {
        q.reason = text(m, key);
      } else if (key == "risk") {
        q.risk = word(m, key, risk_from_word, kRisks);
      } else if (key == "flows") {
        q.flows = integer<std::uint32_t>(m, key);
      } else if (key == "similar") {
        q.similar = integer<std::uint32_t>(m, key);
      } else if (key == "remaining_ms") {
        q.remaining_ms = integer<std::uint64_t>(m, key);
      }
    });
    // Runs after the whole object is read, so a bad value is reported before a missing member. Of
    // several missing ones the first in wire order is named: an empty object lacks "id".
    for (std::size_t i = 0; i < std::size(kRequired); ++i) {
      if (!seen[i]) refuse_missing(object, kRequired[i]);
    }
    return q;
  }

  ToPrompt to_prompt() const {
    static constexpr std::string_view kTypes[] = {"queue"};
    // Called for its checks alone; with a single word allowed, the result tells nothing new.
    message_word(kTypes);
    const Node& message = tree_.root();
    const Node* questions = member(message, "questions");
    if (questions == nullptr) refuse_missing(message, "questions");
    if (questions->type != Type::Array) refuse_type(*questions, "questions", "an array");
    ToPrompt queue;
    queue.questions.reserve(questions->size);
    each(*questions, [&](const Node& q) { queue.questions.push_back(question(q)); });
    return queue;
  }

  FromPrompt from_prompt() const {
    static constexpr std::string_view kTypes[] = {"ready", "answer", "dismiss"};
    static constexpr std::string_view kVerdicts[] = {"allow", "deny", "ask"};
    static constexpr std::string_view kScopes[] = {"destination", "app"};
    static constexpr std::string_view kDurations[] = {"once", "today", "always"};
    const std::string_view type = message_word(kTypes);
    const Node& message = tree_.root();
    // Returns before any other member is looked at, so "ready" needs no id.
    if (type == "ready") return Ready{};
    // The written return type keeps the result a reference into the tree; a deduced one would copy
    // the node.
    const auto required = [&](std::string_view key) -> const Node& {
      const Node* value = member(message, key);
      if (value == nullptr) refuse_missing(message, key);
      return *value;
    };
    const std::uint64_t id = integer<std::uint64_t>(required("id"), "id");
    // A dismissal needs the id only; a verdict or scope sent with it is not examined.
    if (type == "dismiss") return Dismiss{.id = id};
    // Braced initialisers are evaluated in order, so with several faults the verdict is reported
    // first, then the scope, then the duration.
    return Response{
        .id = id,
        .verdict = word(required("verdict"), "verdict", verdict_from_word, kVerdicts),
        .scope = word(required("scope"), "scope", scope_from_word, kScopes),
        .duration = word(required("duration"), "duration", duration_from_word, kDurations),
    };
  }

 private:
  // Not owned: the tree must outlive the walk, as it does in decode().
  const Tree& tree_;
};

// The common frame of both entry points. Parse errors arrive as a value and refusals from the walk
// as an exception; both leave as text ending in " at " and the place. Exceptions other than
// Refusal pass through.
template <typename Message, typename Read>
std::expected<Message, std::string> decode(std::string_view line, Read read) {
  auto tree = json::parse(line);
  if (!tree) return std::unexpected(tree.error().what + " at " + json::location(line, tree.error().at));
  try {
    return read(Walk(*tree));
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.what + " at " + json::location(line, refusal.at));
  }
}

}  // namespace

std::expected<ToPrompt, std::string> decode_to_prompt(std::string_view line) {
  // The message type is named because it can't be deduced from the arguments.
  return decode<ToPrompt>(line, [](const Walk& walk) { return walk.to_prompt(); });
}

std::expected<FromPrompt, std::string> decode_from_prompt(std::string_view line) {
  return decode<FromPrompt>(line, [](const Walk& walk) { return walk.from_prompt(); });
}

}  // namespace sorvanel_prompt::protocol
