// Writes small country databases in MaxMind DB format (IPv4 tree, 24-bit
// records) for tests: a few networks, each with a record of the test's own
// making, so that records without a name, without a country or with only
// some fields can be looked up.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Sorvanel::geo::testing {

// A value of a record: a text, an unsigned number of one of the format's
// widths, a map of texts to values, or an (empty) array.
struct Value;
using Map = std::vector<std::pair<std::string, Value>>;
struct Unsigned {
  int type;  // 5: 16 bits, 6: 32 bits, 9: 64 bits
  std::uint64_t value;
};
struct EmptyArray {};
struct Value {
  std::variant<std::string, Unsigned, Map, EmptyArray> value;
  Value(const char* text) : value(std::string(text)) {}
  Value(std::string text) : value(std::move(text)) {}
  Value(Unsigned number) : value(number) {}
  Value(Map map) : value(std::move(map)) {}
  Value(EmptyArray array) : value(array) {}
};

class MmdbWriter {
 public:
  // The record for every address of `network` ("192.0.2.0/24").
  void add(const std::string& network, Map record) { networks_.push_back({network, std::move(record)}); }

  void write(const std::filesystem::path& file) const {
    struct Node {
      std::int64_t child[2] = {-1, -1};  // node index, or -(2 + data offset) for a record
    };
    std::vector<Node> nodes(1);
    std::string data;
    for (const auto& [network, record] : networks_) {
      const auto slash = network.find('/');
      in_addr address{};
      if (inet_pton(AF_INET, network.substr(0, slash).c_str(), &address) != 1) throw std::invalid_argument(network);
      const int length = std::stoi(network.substr(slash + 1));
      const std::uint32_t bits = ntohl(address.s_addr);
      const std::int64_t leaf = -(2 + static_cast<std::int64_t>(data.size()));
      encode(data, record);
      std::size_t node = 0;
      for (int i = 0; i < length; ++i) {
        const int bit = (bits >> (31 - i)) & 1;
        if (i == length - 1) {
          nodes[node].child[bit] = leaf;
        } else {
          if (nodes[node].child[bit] < 0) {
            nodes[node].child[bit] = static_cast<std::int64_t>(nodes.size());
            nodes.emplace_back();
          }
          node = static_cast<std::size_t>(nodes[node].child[bit]);
        }
      }
    }
    const auto node_count = static_cast<std::uint32_t>(nodes.size());
    std::string out;
    for (const Node& n : nodes) {
      for (std::int64_t child : n.child) {
        std::uint32_t value = node_count;  // no record
        if (child >= 0) value = static_cast<std::uint32_t>(child);
        if (child <= -2) value = node_count + 16 + static_cast<std::uint32_t>(-child - 2);
        out += static_cast<char>((value >> 16) & 0xff);
        out += static_cast<char>((value >> 8) & 0xff);
        out += static_cast<char>(value & 0xff);
      }
    }
    out.append(16, '\0');
    out += data;
    out += "\xAB\xCD\xEFMaxMind.com";
    Map metadata = {
        {"binary_format_major_version", Unsigned{5, 2}},
        {"binary_format_minor_version", Unsigned{5, 0}},
        {"build_epoch", Unsigned{9, 1700000000}},
        {"database_type", "Test-Country"},
        {"description", Map{{"en", "test"}}},
        {"ip_version", Unsigned{5, 4}},
        {"languages", EmptyArray{}},
        {"node_count", Unsigned{6, node_count}},
        {"record_size", Unsigned{5, 24}},
    };
    encode(out, metadata);
    std::ofstream(file, std::ios::binary) << out;
  }

 private:
  static void control(std::string& out, int type, std::size_t size) {
    if (size >= 29) throw std::length_error("value too long for the test writer");
    if (type <= 7) {
      out += static_cast<char>((type << 5) | static_cast<int>(size));
    } else {
      out += static_cast<char>(size);
      out += static_cast<char>(type - 7);
    }
  }

  static void encode(std::string& out, const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
      control(out, 2, text->size());
      out += *text;
    } else if (const auto* number = std::get_if<Unsigned>(&value.value)) {
      std::string bytes;
      for (std::uint64_t n = number->value; n != 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
      control(out, number->type, bytes.size());
      out += bytes;
    } else if (const auto* map = std::get_if<Map>(&value.value)) {
      control(out, 7, map->size());
      for (const auto& [key, item] : *map) {
        encode(out, key);
        encode(out, item);
      }
    } else {
      control(out, 11, 0);
    }
  }

  std::vector<std::pair<std::string, Map>> networks_;
};

}  // namespace Sorvanel::geo::testing
