// What kind of device a local-network device is (router, TV, phone,
// printer, ...), from what it announced over mDNS, its hardware address and
// the network's gateway address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel_core::device_kind {

using Mac = std::array<std::uint8_t, 6>;

enum class DeviceKind : std::uint8_t {
  Router = 0, Tv = 1, MediaPlayer = 2, Speaker = 3, Laptop = 4, Desktop = 5, Phone = 6,
  Tablet = 7, GameConsole = 8, Printer = 9, Camera = 10, Storage = 11, SmartHome = 12,
};

// Where a kind is stored or passed on, none is this byte.
inline constexpr std::uint8_t kNoKind = 255;

// What one device announced; every field may be missing.
struct DeviceMeta {
  std::optional<std::string> hostname;
  std::optional<std::string> instance;
  std::optional<std::string> model;
  std::optional<std::string> services;  // service types joined by ","
  std::optional<std::string> txt;       // JSON object of TXT records
  std::optional<Mac> mac;
  std::optional<Mac> network;  // the default gateway's hardware address

  // Takes every field this meta lacks from `older`.
  void fill_from(DeviceMeta older);

  // True when an entry of `services` has exactly `name` before its first ".".
  bool has_service(std::string_view name) const;
  // The string under `key` in `txt`, if `txt` is a JSON object holding one.
  std::optional<std::string> txt_value(std::string_view key) const;
};

// The kind of a device by the first rule that tells it, or none.
std::optional<DeviceKind> detect(const DeviceMeta& meta);

// "00:1A:2B:3C:4D:5E".
std::string format_mac(const Mac& mac);

}  // namespace sorvanel_core::device_kind
