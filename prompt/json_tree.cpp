#include "prompt/json_tree.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include "prompt/utf8.h"

namespace sorvanel_prompt::protocol::json {

namespace {

// A read-only RapidJSON stream over a string_view. The reader takes '\0' as
// the end of input; an embedded NUL byte is caught after parsing by
// comparing the position with the length.
class Stream {
 public:
  using Ch = char;

  explicit Stream(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Ch Peek() const { return p_ != end_ ? *p_ : '\0'; }
  // Whether the reader stands at a container's opening bracket: the
  // iterative reader announces a container before it takes the bracket.
  bool AtBracket() const { return p_ != end_ && (*p_ == '{' || *p_ == '['); }
  Ch Take() { return p_ != end_ ? *p_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(p_ - begin_); }

  // Writing is for in-place parsing, which this reader does not do.
  Ch* PutBegin() {
    assert(false);
    return nullptr;
  }
  void Put(Ch) { assert(false); }
  void Flush() { assert(false); }
  std::size_t PutEnd(Ch*) {
    assert(false);
    return 0;
  }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
};

// Builds the flat tree from the reader's events. Returning false stops the
// reader; `error` then says why.
class Builder {
 public:
  explicit Builder(const Stream& stream) : stream_(stream) {}

  bool Null() {
    add(Type::Null);
    return true;
  }
  bool Bool(bool value) {
    tree.nodes[add(Type::Boolean)].boolean = value;
    return true;
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    tree.nodes[add(Type::Number)].text.assign(text, length);
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (!valid(text, length, "a string")) return false;
    tree.nodes[add(Type::String)].text.assign(text, length);
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!valid(text, length, "a member name")) return false;
    pending_key_.assign(text, length);
    pending_key_at_ = last_offset();
    return true;
  }
  bool StartObject() { return open(Type::Object); }
  bool EndObject(rapidjson::SizeType) { return close_object(); }
  bool StartArray() { return open(Type::Array); }
  bool EndArray(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }
  // Numbers arrive as their text (RawNumber); these are never called.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }

  Tree tree;
  std::optional<Error> error;

 private:
  struct Open {
    std::size_t node;
    std::size_t last = kNone;
  };

  // Offset of the character just read.
  std::size_t last_offset() const { return stream_.Tell() - 1; }

  std::size_t add(Type type) {
    const std::size_t index = tree.nodes.size();
    tree.nodes.emplace_back();
    tree.nodes[index].type = type;
    tree.nodes[index].at = stream_.AtBracket() ? stream_.Tell() : last_offset();
    if (open_.empty()) return index;
    Open& parent = open_.back();
    Node& container = tree.nodes[parent.node];
    if (parent.last == kNone) {
      container.first = index;
    } else {
      tree.nodes[parent.last].next = index;
    }
    parent.last = index;
    ++container.size;
    if (container.type == Type::Object) {
      tree.nodes[index].key = std::move(pending_key_);
      tree.nodes[index].key_at = pending_key_at_;
      pending_key_.clear();
    }
    return index;
  }

  bool open(Type type) {
    open_.push_back(Open{.node = add(type)});
    return true;
  }

  bool valid(const char* text, std::size_t length, std::string_view what) {
    if (is_valid_utf8(std::string_view(text, length))) return true;
    error = Error{std::string(what) + " that is not valid UTF-8", last_offset()};
    return false;
  }

  // Refuses an object that names a member twice; reports the repeat that
  // comes first in the text.
  bool close_object() {
    const Node& object = tree.nodes[open_.back().node];
    open_.pop_back();
    if (object.size < 2) return true;
    names_.clear();
    for (std::size_t child = object.first; child != kNone; child = tree.nodes[child].next) {
      names_.emplace_back(tree.nodes[child].key, tree.nodes[child].key_at);
    }
    std::sort(names_.begin(), names_.end());
    std::optional<std::pair<std::string_view, std::size_t>> repeat;
    for (std::size_t i = 1; i < names_.size(); ++i) {
      if (names_[i].first != names_[i - 1].first) continue;
      if (!repeat || names_[i].second < repeat->second) repeat = names_[i];
    }
    if (!repeat) return true;
    error = Error{"duplicate member \"" + std::string(repeat->first) + "\"", repeat->second};
    return false;
  }

  const Stream& stream_;
  std::vector<Open> open_;
  std::string pending_key_;
  std::size_t pending_key_at_ = 0;
  std::vector<std::pair<std::string_view, std::size_t>> names_;
};

// RapidJSON's own stack starts out as null pointers and, on the first push,
// compares the null top plus the pushed size with its end, which is
// undefined behaviour (an offset applied to a null pointer). The reader
// takes its stack type from its allocator, so it gets this one, which holds
// memory from the start and compares sizes instead of pointers.
struct ReaderStackAllocator {};

}  // namespace
}  // namespace sorvanel_prompt::protocol::json

namespace rapidjson::internal {

template <>
class Stack<sorvanel_prompt::protocol::json::ReaderStackAllocator> {
 public:
  Stack(sorvanel_prompt::protocol::json::ReaderStackAllocator*, std::size_t capacity)
      : bottom_(static_cast<char*>(std::malloc(std::max<std::size_t>(capacity, 1)))),
        top_(bottom_),
        end_(bottom_ + std::max<std::size_t>(capacity, 1)) {
    if (bottom_ == nullptr) throw std::bad_alloc();
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() { std::free(bottom_); }

  template <typename T>
  T* Push(std::size_t count = 1) {
    const std::size_t bytes = sizeof(T) * count;
    if (bytes > static_cast<std::size_t>(end_ - top_)) grow(bytes);
    T* pushed = reinterpret_cast<T*>(top_);
    top_ += bytes;
    return pushed;
  }
  template <typename T>
  T* Pop(std::size_t count) {
    assert(size() >= sizeof(T) * count);
    top_ -= sizeof(T) * count;
    return reinterpret_cast<T*>(top_);
  }
  template <typename T>
  T* Top() {
    assert(size() >= sizeof(T));
    return reinterpret_cast<T*>(top_ - sizeof(T));
  }
  void Clear() { top_ = bottom_; }

 private:
  std::size_t size() const { return static_cast<std::size_t>(top_ - bottom_); }

  void grow(std::size_t bytes) {
    const std::size_t used = size();
    const std::size_t capacity = static_cast<std::size_t>(end_ - bottom_);
    const std::size_t wanted = std::max(capacity + (capacity + 1) / 2, used + bytes);
    char* moved = static_cast<char*>(std::realloc(bottom_, wanted));
    if (moved == nullptr) throw std::bad_alloc();
    bottom_ = moved;
    top_ = moved + used;
    end_ = moved + wanted;
  }

  char* bottom_;
  char* top_;
  char* end_;
};

}  // namespace rapidjson::internal

namespace sorvanel_prompt::protocol::json {
namespace {

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReaderStackAllocator>;

// RapidJSON's messages are sentences ("Invalid value."); ours go on with the
// location, so they start in lower case and lose the full stop.
std::string reader_message(rapidjson::ParseErrorCode code) {
  std::string message = rapidjson::GetParseError_En(code);
  if (!message.empty() && message.back() == '.') message.pop_back();
  if (!message.empty() && message.front() >= 'A' && message.front() <= 'Z') {
    message.front() = static_cast<char>(message.front() - 'A' + 'a');
  }
  return message;
}

}  // namespace

std::expected<Tree, Error> parse(std::string_view text) {
  Stream stream(text);
  Builder builder(stream);
  Reader reader;
  // Iterative parsing keeps deep nesting off the call stack.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (builder.error) return std::unexpected(std::move(*builder.error));
  if (result.IsError()) {
    const std::size_t at = result.Offset();
    if (at < text.size() && text[at] == '\0') return std::unexpected(Error{"unexpected NUL byte", at});
    // RapidJSON calls a raw control character in a string an invalid escape.
    if (result.Code() == rapidjson::kParseErrorStringEscapeInvalid && at < text.size() &&
        static_cast<unsigned char>(text[at]) < 0x20) {
      return std::unexpected(Error{"control character in a string", at});
    }
    return std::unexpected(Error{reader_message(result.Code()), at});
  }
  if (stream.Tell() != text.size()) {
    return std::unexpected(Error{"unexpected NUL byte after the value", stream.Tell()});
  }
  return std::move(builder.tree);
}

std::string location(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, std::min(at, text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace sorvanel_prompt::protocol::json
