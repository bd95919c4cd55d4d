/*
 * Keeps a message as key-value entries in a vector sorted by key, and turns such a message into a
 * byte frame and back. Setters go through put, which holds the order and keeps keys unique;
 * getters go through find and then check the stored type. The encoder walks the entries in that
 * order, so the decoder can usually append each one instead of searching for its place. A value's
 * type number, on the wire and in type_of, is its variant index plus one, which ties the order of
 * the variant's alternatives to the Type enum.
 */
#include "platform/xpc/dictionary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/xpc/wire.h"

namespace sorvanel_platform::xpc {

namespace {

// With no NUL in the text, find gives npos and substr keeps the whole of it. "ab\0cd" becomes
// "ab". The decoder refuses strings holding a NUL, so the cut also keeps set_string values
// acceptable to it.
std::string_view c_string(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

namespace {

bool key_less(const Dictionary::Entry& e, std::string_view k) { return e.first < k; }

}  // namespace

Bytes Bytes::copy_of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::shared_ptr<std::uint8_t[]> block = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  // The view is taken before the block is moved into the result; afterwards block.get() would be
  // null.
  const std::span<const std::uint8_t> copy(block.get(), bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return Bytes(copy, std::move(block));
}

// For short text data_ points into the object itself, so a copied or moved Text cannot simply take
// over the pointer. Longer text lives in a block that owner_ keeps alive.
Text::Text(std::string_view text) : data_(inline_), size_(text.size()) {
  if (text.size() <= kInline) {
    std::copy(text.begin(), text.end(), inline_);
    return;
  }
  std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(text.size());
  std::copy(text.begin(), text.end(), block.get());
  data_ = block.get();
  owner_ = std::move(block);
}

template <typename V>
void Dictionary::put(std::string_view key, V&& value) {
  // Capacity, not size, is tested: a reply that reserved room for one entry keeps its small
  // storage and grows as needed.
  if (values_.capacity() == 0) values_.reserve(12);  // an event's keys, mostly
  // Builders mostly add keys in their order: no search then.
  if (values_.empty() || values_.back().first < key) {
    values_.emplace_back(std::string(key), std::forward<V>(value));
    return;
  }
  // Here the key is not above the last one, so it is either present or belongs before some entry.
  // With "a" and "c" stored, "b" finds "c" and is inserted in front of it.
  auto it = std::lower_bound(values_.begin(), values_.end(), key, key_less);
  if (it != values_.end() && it->first == key) {
    // The whole variant is replaced, so setting an existing key may change its type too.
    it->second = std::forward<V>(value);
    return;
  }
  values_.emplace(it, std::string(key), std::forward<V>(value));
}

// Returns null for a missing key. The pointer leads into values_, so a later put may leave it
// dangling by growing or shifting the vector.
const Dictionary::Value* Dictionary::find(std::string_view key) const {
  // A message has a dozen keys or so, mostly of different lengths: a scan
  // that compares lengths first costs less than a search that compares
  // text at every step. Larger dictionaries are searched.
  if (values_.size() <= 16) {
    // The empty key is handled apart because the scan below reads key[0], which an empty view does
    // not have. Sizes are compared first there, so e.first[0] and the memcmp stay within both
    // texts.
    if (key.empty()) {
      for (const Entry& e : values_) {
        if (e.first.empty()) return &e.second;
      }
      return nullptr;
    }
    // Keys of one length mostly differ in their first letter already.
    for (const Entry& e : values_) {
      if (e.first.size() == key.size() && e.first[0] == key[0] &&
          std::memcmp(e.first.data(), key.data(), key.size()) == 0) {
        return &e.second;
      }
    }
    return nullptr;
  }
  auto it = std::lower_bound(values_.begin(), values_.end(), key, key_less);
  return it != values_.end() && it->first == key ? &it->second : nullptr;
}

void Dictionary::set_string(std::string_view key, std::string_view value) {
  put(key, Value(std::in_place_type<Text>, c_string(value)));
}
void Dictionary::set_int64(std::string_view key, std::int64_t value) { put(key, Value(value)); }
void Dictionary::set_uint64(std::string_view key, std::uint64_t value) { put(key, Value(value)); }
void Dictionary::set_bool(std::string_view key, bool value) { put(key, Value(value)); }
void Dictionary::set_data(std::string_view key, std::span<const std::uint8_t> bytes) {
  put(key, Value(Bytes::copy_of(bytes)));
}

bool Dictionary::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<Type> Dictionary::type_of(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) return std::nullopt;
  // The variant index counts from 0 and Type from 1. Reordering the variant's alternatives would
  // change both this result and the wire format.
  return static_cast<Type>(v->index() + 1);
}

namespace {

template <typename T>
const T* get(const Dictionary::Value* v) {
  // A missing key and a value of another type both end as null, so the getters treat them alike.
  return v == nullptr ? nullptr : std::get_if<T>(v);
}

}  // namespace

// The view refers to storage held by the entry, or within it for short text, so it must not
// outlive the entry or a change to the dictionary.
std::optional<std::string_view> Dictionary::get_string(std::string_view key) const {
  const auto* v = get<Text>(find(key));
  return v ? std::optional<std::string_view>(v->view()) : std::nullopt;
}
// Zero stands for a missing key, a value of another type and a stored zero; contains or type_of
// tells them apart. Nothing is converted: a number stored with set_uint64 reads as 0 here.
std::int64_t Dictionary::get_int64(std::string_view key) const {
  const auto* v = get<std::int64_t>(find(key));
  return v ? *v : 0;
}
std::uint64_t Dictionary::get_uint64(std::string_view key) const {
  const auto* v = get<std::uint64_t>(find(key));
  return v ? *v : 0;
}
bool Dictionary::get_bool(std::string_view key) const {
  const auto* v = get<bool>(find(key));
  return v ? *v : false;
}
std::optional<std::span<const std::uint8_t>> Dictionary::get_data(std::string_view key) const {
  const auto* v = get<Bytes>(find(key));
  return v ? std::optional<std::span<const std::uint8_t>>(v->span()) : std::nullopt;
}
std::optional<Bytes> Dictionary::get_bytes(std::string_view key) const {
  const auto* v = get<Bytes>(find(key));
  return v ? std::optional<Bytes>(*v) : std::nullopt;
}

std::optional<Dictionary> Dictionary::create_reply() const {
  // Without a pending reply id there is nothing to answer, so no dictionary is made. Otherwise
  // that id becomes the reply's reply_to_, and the message itself is left unchanged.
  if (!awaiting_reply_) return std::nullopt;
  Dictionary reply;
  // A reply mostly carries one key (a verdict, say): room for more comes
  // as it is filled.
  reply.values_.reserve(1);
  reply.remote_ = remote_;
  reply.reply_to_ = awaiting_reply_;
  return reply;
}

// The connection is held weakly: a message does not keep it alive, and the result is null once it
// is gone.
std::shared_ptr<Connection> Dictionary::remote_connection() const { return remote_.lock(); }

std::string Error::description() const {
  std::string text = kind == ErrorKind::Interrupted ? "Connection interrupted" : "Connection invalid";
  if (!reason.empty()) text += ": " + reason;
  return text;
}

namespace wire {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first on every host: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
  put32(out, static_cast<std::uint32_t>(n));
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

// Reads from the front of a span and shrinks it as it goes. Each read checks the remaining size
// first and returns false when too little is left. A failed bytes() may already have consumed its
// length, so a caller should stop at the first failure.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool u8(std::uint8_t& v) {
    if (bytes_.size() < 1) return false;
    v = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return true;
  }
  bool u32(std::uint32_t& v) { return little(v); }
  bool u64(std::uint64_t& v) { return little(v); }
  bool bytes(std::span<const std::uint8_t>& v) {
    std::uint32_t n = 0;
    if (!u32(n) || bytes_.size() < n) return false;
    // The result is a view into the input, not a copy, so the input must outlive it.
    v = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  // A little-endian number, loaded whole rather than a byte at a time.
  template <typename T>
  bool little(T& v) {
    if (bytes_.size() < sizeof(T)) return false;
    // The number may start at any offset, and memcpy has no alignment demand.
    std::memcpy(&v, bytes_.data(), sizeof(T));
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    bytes_ = bytes_.subspan(sizeof(T));
    return true;
  }
  std::span<const std::uint8_t> bytes_;
};

std::string_view text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// Overwrites bytes 5 to 12, so the vector must hold at least 13 bytes and the frame must start at
// its front. A frame appended behind others by encode_onto is out of reach here.
void set_id(std::vector<std::uint8_t>& frame, std::uint64_t id) {
  // After the length and the type byte.
  for (int i = 0; i < 8; ++i) frame[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id >> (8 * i));
}

std::vector<std::uint8_t> encode(Frame type, std::uint64_t id, const Dictionary& dictionary) {
  std::vector<std::uint8_t> out;
  encode_onto(out, type, id, dictionary);
  return out;
}

void encode_onto(std::vector<std::uint8_t>& out, Frame type, std::uint64_t id, const Dictionary& dictionary) {
  // Sized first: the frame is added in one growth at most.
  const std::size_t begin = out.size();
  // Length, type, id and entry count: 17 bytes. This pass has to mirror the writing pass below, or
  // the reservation no longer fits.
  std::size_t size = 4 + 1 + 8 + 4;
  for (const auto& [key, value] : dictionary.values()) {
    size += 4 + key.size() + 1;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Bytes>) {
            size += 4 + v.size();
          } else if constexpr (std::is_same_v<T, bool>) {
            size += 1;
          } else {
            size += 8;
          }
        },
        value);
  }
  // Doubling keeps repeated appends from copying the buffer for every frame. With capacity 100, 90
  // bytes used and a frame of 30, room for 200 is reserved rather than 120.
  if (out.capacity() < begin + size) out.reserve(std::max(begin + size, 2 * out.capacity()));
  put32(out, 0);  // the length, filled in below
  out.push_back(static_cast<std::uint8_t>(type));
  put64(out, id);
  put32(out, static_cast<std::uint32_t>(dictionary.size()));
  for (const auto& [key, value] : dictionary.values()) {
    put_bytes(out, key.data(), key.size());
    out.push_back(static_cast<std::uint8_t>(value.index() + 1));
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Bytes>) {
            put_bytes(out, v.data(), v.size());
          } else if constexpr (std::is_same_v<T, bool>) {
            out.push_back(v ? 1 : 0);
          } else {
            // Signed numbers travel as their two's complement bits: -1 becomes eight 0xFF bytes,
            // and the decoder's cast restores it.
            put64(out, static_cast<std::uint64_t>(v));
          }
        },
        value);
  }
  // The length leaves out its own four bytes. An empty dictionary makes a 17-byte frame with
  // length 13.
  const auto length = static_cast<std::uint32_t>(out.size() - begin - 4);
  for (std::size_t i = 0; i < 4; ++i) out[begin + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// The dictionary keeps one copy of the body, and its string and data values
// are views into it: a frame's bytes are copied once, not once for each
// value.
std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> body) {
  // The body starts at the type byte; the four length bytes must already be removed.
  std::shared_ptr<std::uint8_t[]> block = std::make_shared_for_overwrite<std::uint8_t[]>(body.size());
  std::copy(body.begin(), body.end(), block.get());
  // Shares ownership with block under an untyped pointer, so values can hold the body alive after
  // this function returns.
  const std::shared_ptr<const void> owner = block;
  Reader in(std::span<const std::uint8_t>(block.get(), body.size()));
  std::uint8_t type = 0;
  std::uint64_t id = 0;
  std::uint32_t count = 0;
  if (!in.u8(type) || type > static_cast<std::uint8_t>(Frame::Reply) || !in.u64(id) || !in.u32(count)) {
    return std::unexpected("bad frame header");
  }
  Dictionary dictionary;
  auto& values = dictionary.values_;
  // An entry takes at least 6 bytes: a count beyond what the body can hold
  // reserves nothing it cannot use.
  values.reserve(std::min<std::size_t>(count, body.size() / 6));
  // The count is not trusted for the loop either: an excessive one fails at the first entry the
  // body lacks.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::span<const std::uint8_t> key;
    std::uint8_t value_type = 0;
    if (!in.bytes(key) || !in.u8(value_type)) return std::unexpected("truncated entry");
    const std::string_view name = text(key);
    if (name.find('\0') != std::string::npos) return std::unexpected("NUL in a key");
    // Our peers send their keys in order: each then goes at the end, built
    // in its place; a key out of order is moved to where it belongs after.
    std::optional<std::size_t> at;
    // An equal key also takes this branch, where the search exposes it as a duplicate. The last
    // key is not below name, so the search cannot return end().
    if (!values.empty() && !(values.back().first < name)) {
      const auto it = std::lower_bound(values.begin(), values.end(), name, key_less);
      if (it->first == name) return std::unexpected("duplicate key " + std::string(name));
      // Kept as an index because emplace_back may invalidate iterators.
      at = static_cast<std::size_t>(it - values.begin());
    }
    auto add = [&](auto&&... value) {
      values.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                          std::forward_as_tuple(std::forward<decltype(value)>(value)...));
    };
    switch (static_cast<Type>(value_type)) {
      case Type::String: {
        std::span<const std::uint8_t> v;
        if (!in.bytes(v)) return std::unexpected("truncated string");
        const std::string_view s = text(v);
        if (s.find('\0') != std::string::npos) return std::unexpected("NUL in a string");
        // A short text is copied into its value: sharing the frame's block
        // would cost more than the copy.
        if (s.size() <= Text::kInline) {
          add(std::in_place_type<Text>, s);
        } else {
          // Even one long string keeps the whole body in memory for as long as the value shares
          // it.
          add(std::in_place_type<Text>, s, owner);
        }
        break;
      }
      case Type::Data: {
        std::span<const std::uint8_t> v;
        if (!in.bytes(v)) return std::unexpected("truncated data");
        add(std::in_place_type<Bytes>, v, owner);
        break;
      }
      case Type::Int64:
      case Type::Uint64: {
        std::uint64_t v = 0;
        if (!in.u64(v)) return std::unexpected("truncated number");
        if (static_cast<Type>(value_type) == Type::Int64) {
          add(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v));
        } else {
          add(std::in_place_type<std::uint64_t>, v);
        }
        break;
      }
      case Type::Bool: {
        std::uint8_t v = 0;
        if (!in.u8(v) || v > 1) return std::unexpected("bad bool");
        add(std::in_place_type<bool>, v == 1);
        break;
      }
      default:
        return std::unexpected("unknown value type " + std::to_string(value_type));
    }
    // Moves the new last entry to its place and shifts the rest up by one, restoring the order
    // that the next pass and find rely on. With a, c, e and then b, at is 1 and the result is a,
    // b, c, e.
    if (at) std::rotate(values.begin() + static_cast<std::ptrdiff_t>(*at), values.end() - 1, values.end());
  }
  // Bytes left after the counted entries mean that count and body disagree, so the whole frame is
  // refused.
  if (!in.done()) return std::unexpected("trailing bytes");
  return Decoded{static_cast<Frame>(type), id, std::move(dictionary)};
}

}  // namespace wire

}  // namespace sorvanel_platform::xpc
