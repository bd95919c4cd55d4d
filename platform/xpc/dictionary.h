// XPC dictionaries: string keys to values of five types (string, int64,
// uint64, bool, data), and the errors a connection delivers in place of a
// message.
//
// Reading a key that is absent or holds another type never fails:
//   get_string, get_data   none
//   get_int64, get_uint64  0
//   get_bool               false
// `contains` tells an absent key from one of another type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvanel_platform::xpc {

class Connection;
namespace wire {
struct Decoded;
std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> body);
}  // namespace wire

// The bytes of a data value, shared by the copies of a dictionary (a value
// is replaced, never changed in place): bytes set here have a block of
// their own; bytes decoded from a frame are a view into the frame's bytes,
// which every view keeps alive, so a reader may keep them past the
// dictionary without copying them.
class Bytes {
 public:
  Bytes() = default;
  // A view of `bytes`, which live as long as `owner`.
  Bytes(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner)
      : view_(bytes), owner_(std::move(owner)) {}
  // A copy of `bytes` in a block of its own.
  static Bytes copy_of(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> span() const { return view_; }
  operator std::span<const std::uint8_t>() const { return view_; }
  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  auto begin() const { return view_.begin(); }
  auto end() const { return view_.end(); }

  friend bool operator==(const Bytes& a, const Bytes& b) { return std::ranges::equal(a.view_, b.view_); }
  friend bool operator==(const Bytes& a, std::span<const std::uint8_t> b) { return std::ranges::equal(a.view_, b); }

 private:
  std::span<const std::uint8_t> view_;
  std::shared_ptr<const void> owner_;
};

// The characters of a string value, shared by the copies of a dictionary
// as Bytes are: text set here is held by the value itself when it is short
// and in a block of its own otherwise; text decoded from a frame is a view
// into the frame's bytes, which every view keeps alive.
class Text {
 public:
  Text() : data_(inline_) {}
  // A copy of `text`.
  explicit Text(std::string_view text);
  // A view of `text`, which lives as long as `owner`.
  Text(std::string_view text, std::shared_ptr<const void> owner)
      : owner_(std::move(owner)), data_(text.data()), size_(text.size()) {}
  Text(const Text& other) : owner_(other.owner_) { take_place_of(other); }
  Text(Text&& other) noexcept : owner_(std::move(other.owner_)) {
    take_place_of(other);
    other.clear();
  }
  Text& operator=(const Text& other) {
    if (this != &other) {
      owner_ = other.owner_;
      take_place_of(other);
    }
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      owner_ = std::move(other.owner_);
      take_place_of(other);
      other.clear();
    }
    return *this;
  }
  ~Text() = default;

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }

  // The longest text a value holds in itself.
  static constexpr std::size_t kInline = 16;

 private:
  // The characters are this value's own when it holds no block.
  bool in_place() const { return owner_ == nullptr; }
  // Empty and in place (what is left of a value moved from).
  void clear() {
    data_ = inline_;
    size_ = 0;
  }
  void take_place_of(const Text& other) {
    size_ = other.size_;
    if (in_place()) {
      std::copy(other.data_, other.data_ + other.size_, inline_);
      data_ = inline_;
    } else {
      data_ = other.data_;
    }
  }

  std::shared_ptr<const void> owner_;
  const char* data_;
  std::size_t size_ = 0;
  char inline_[kInline];
};

enum class Type : std::uint8_t { String = 1, Int64 = 2, Uint64 = 3, Bool = 4, Data = 5 };

class Dictionary {
 public:
  using Value = std::variant<Text, std::int64_t, std::uint64_t, bool, Bytes>;

  // String values are C strings: the text is cut at its first NUL byte.
  void set_string(std::string_view key, std::string_view value);
  void set_int64(std::string_view key, std::int64_t value);
  void set_uint64(std::string_view key, std::uint64_t value);
  void set_bool(std::string_view key, bool value);
  void set_data(std::string_view key, std::span<const std::uint8_t> bytes);

  bool contains(std::string_view key) const;
  std::optional<Type> type_of(std::string_view key) const;
  std::optional<std::string_view> get_string(std::string_view key) const;
  std::int64_t get_int64(std::string_view key) const;
  std::uint64_t get_uint64(std::string_view key) const;
  bool get_bool(std::string_view key) const;
  std::optional<std::span<const std::uint8_t>> get_data(std::string_view key) const;
  // The data under `key` with what keeps its bytes alive, for a reader that
  // keeps them past the dictionary.
  std::optional<Bytes> get_bytes(std::string_view key) const;
  // The value under `key`, or null: for a reader that would otherwise look a
  // key up once for its type and again for its value.
  const Value* find(std::string_view key) const;

  // The entries in the order of their keys.
  using Entry = std::pair<std::string, Value>;
  std::size_t size() const { return values_.size(); }
  const std::vector<Entry>& values() const { return values_; }

  // For a message that arrived with a reply handler on its sender's side: an
  // empty dictionary which, sent on the message's connection, is delivered to
  // that handler. None for any other dictionary.
  std::optional<Dictionary> create_reply() const;
  // The connection a received message came on; none for a dictionary made
  // here, or once that connection is gone.
  std::shared_ptr<Connection> remote_connection() const;

  // Equal keys and values (where a message came from does not count).
  friend bool operator==(const Dictionary& a, const Dictionary& b) { return a.values_ == b.values_; }

 private:
  friend class Connection;
  friend std::expected<wire::Decoded, std::string> wire::decode(std::span<const std::uint8_t> body);

  // Sets the key's value, or adds the key in its place.
  template <typename V>
  void put(std::string_view key, V&& value);

  // A few keys each: one sorted block instead of a node per key.
  std::vector<Entry> values_;
  std::weak_ptr<Connection> remote_;
  std::optional<std::uint64_t> awaiting_reply_;  // a received message: the id to answer
  std::optional<std::uint64_t> reply_to_;        // a reply: the id it answers
};

enum class ErrorKind {
  // The peer went away; what was in flight is lost.
  Interrupted,
  // The connection is over: cancelled, refused, or its service is missing.
  Invalid,
};

struct Error {
  ErrorKind kind = ErrorKind::Invalid;
  // Why, when there is more to say than the kind ("no service named ...").
  std::string reason;

  // "Connection interrupted" or "Connection invalid", with the reason after a
  // colon when there is one.
  std::string description() const;
};

// What a connection delivers to its handlers.
using Message = std::variant<Dictionary, Error>;

inline const Dictionary* as_dictionary(const Message& m) { return std::get_if<Dictionary>(&m); }
inline const Error* as_error(const Message& m) { return std::get_if<Error>(&m); }

}  // namespace sorvanel_platform::xpc
