/*
 * Works out a device's kind by trying rules in a fixed order and returning at the first hit:
 * gateway address, model prefix, cast records, HomeKit category, service types, name fragments,
 * and last the organisation registered for the hardware address. Most rules are constant tables
 * that pair a kind with its texts, so the order of the rows settles overlapping matches. The
 * evidence is one DeviceMeta, whose helpers read the comma-joined services and the JSON TXT
 * records. A missing or unreadable field makes its rule pass the device on or, for HomeKit, fall
 * back to a general kind.
 */
#include "core/device_kind.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <span>

#include "core/oui.h"

namespace sorvanel_core::device_kind {

namespace {

using K = DeviceKind;

// A value already present wins, even an empty string. `theirs` may be left moved-from, so
// fill_from works on its own copy of the older meta.
template <typename T>
void take_missing(std::optional<T>& mine, std::optional<T>& theirs) {
  if (!mine) mine = std::move(theirs);
}

// Folds ASCII letters only, whatever the locale, and leaves the bytes of UTF-8 names alone. The
// name and vendor tables must therefore be written in lower case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A decimal number that fits in 32 bits, one leading "+" allowed.
std::optional<std::uint32_t> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  // Only one sign is dropped: "+5" gives 5, while "++5" still holds a "+" and fails the digit
  // check.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow gives none instead of a wrapped value: "4294967295" is accepted, "4294967296" is out
  // of range.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A model pattern: a prefix in which "#" stands for any one digit.
bool model_matches(std::string_view model, std::string_view pattern) {
  // Keeps model[i] in range below. A longer model is fine, since the pattern is only a prefix.
  if (model.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '#') {
      if (model[i] < '0' || model[i] > '9') return false;
    } else if (model[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// One rule row: a hit on any of `texts` gives `kind`. The span owns nothing, so it must point at
// an array that lives as long as the table.
struct Table {
  K kind;
  std::span<const std::string_view> texts;
};

constexpr std::string_view kLaptopModels[] = {"MacBook"};
constexpr std::string_view kDesktopModels[] = {"iMac", "Macmini", "MacPro"};
constexpr std::string_view kPhoneModels[] = {"iPhone", "iPod"};
constexpr std::string_view kTabletModels[] = {"iPad"};
constexpr std::string_view kMediaModels[] = {"AppleTV"};
constexpr std::string_view kSpeakerModels[] = {"AudioAccessory"};
constexpr std::string_view kSmartHomeModels[] = {"BSB00"};
// The "#" keeps two-letter prefixes from matching words: "QE55" fits "QE#", "QEMU" does not. Case
// counts here, unlike in the name patterns.
constexpr std::string_view kTvModels[] = {"KD-", "KDL-", "XR-", "XBR-", "UN#", "QN#", "UE#", "UA#", "QE#"};
constexpr Table kModels[] = {
    {K::Laptop, kLaptopModels},  {K::Desktop, kDesktopModels}, {K::Phone, kPhoneModels},
    {K::Tablet, kTabletModels},  {K::MediaPlayer, kMediaModels}, {K::Speaker, kSpeakerModels},
    {K::SmartHome, kSmartHomeModels}, {K::Tv, kTvModels},
};

// Service texts are compared whole with the part before the first ".", so "_ipp" does not cover
// "_ipps" and both are listed.
constexpr std::string_view kPrinterServices[] = {"_ipp", "_ipps", "_printer", "_pdl-datastream",
                                                 "_scanner", "_uscan", "_uscans"};
constexpr std::string_view kStorageServices[] = {"_diskstation", "_readynas", "_qdiscover", "_adisk"};
constexpr std::string_view kCameraServices[] = {"_rtsp", "_axis-video"};
constexpr std::string_view kTvServices[] = {"_samsungmsf", "_androidtvremote2"};
constexpr std::string_view kSpeakerServices[] = {"_sonos", "_heos-audio", "_musc"};
constexpr std::string_view kSmartHomeServices[] = {"_hue", "_matterc", "_esphomelib", "_nanoleafapi",
                                                   "_nanoleafms", "_wled", "_home-assistant", "_lutron"};
constexpr std::string_view kDesktopServices[] = {"_workstation"};
// Earlier rows win: a device announcing both "_ipp" and "_workstation" is a printer.
constexpr Table kServices[] = {
    {K::Printer, kPrinterServices}, {K::Storage, kStorageServices}, {K::Camera, kCameraServices},
    {K::Tv, kTvServices},           {K::Speaker, kSpeakerServices}, {K::SmartHome, kSmartHomeServices},
    {K::Desktop, kDesktopServices},
};

// In this and the following name tables a leading "^" ties the text to the start of the name;
// without it the text may stand anywhere.
constexpr std::string_view kConsoleNames[] = {"playstation", "^ps5", "^ps4", "xbox", "nintendo",
                                              "steamdeck", "steam-deck"};
constexpr std::string_view kTabletNames[] = {"ipad", "galaxy-tab", "galaxy tab", "kindle", "^sm-t",
                                             "^sm-x", "^sm-p"};
constexpr std::string_view kPhoneNames[] = {
    "iphone", "^galaxy-s", "^galaxy-a", "^galaxy-z", "^galaxy s", "^galaxy a", "^galaxy z",
    "^pixel-", "^pixel ", "oneplus", "redmi", "^poco", "^sm-s", "^sm-a", "^sm-g", "^sm-n",
    "^sm-f", "^sm-m", "^sm-j"};
constexpr std::string_view kLaptopNames[] = {"macbook", "laptop", "thinkpad"};
constexpr std::string_view kDesktopNames[] = {"imac", "mac-mini", "macmini", "mac studio",
                                              "mac-studio", "desktop", "raspberrypi"};
constexpr std::string_view kMediaNames[] = {"appletv", "apple-tv", "apple tv", "chromecast", "roku",
                                            "firetv", "fire-tv", "fire tv", "mibox", "mi-box",
                                            "nvidia shield"};
constexpr std::string_view kSpeakerNames[] = {"homepod", "sonos", "soundbar", "speaker", "symfonisk",
                                              "^bose", "^echo", "^google-home", "^nest-mini",
                                              "^nest-audio"};
// The brackets in "[tv]" are plain characters to be found in the name, not a pattern.
constexpr std::string_view kTvNames[] = {"webos", "tizen", "bravia", "smarttv", "smart-tv", "[tv]",
                                         "android-tv", "androidtv", "google-tv", "hisense", "vizio",
                                         "^tcl", "panasonic"};
constexpr std::string_view kPrinterNames[] = {"printer", "laserjet", "officejet", "deskjet", "^brw",
                                              "^npi", "epson"};
// The "^" matters for short texts: "nas-1" matches "^nas-", but "bananas-1", which contains
// "nas-", does not.
constexpr std::string_view kStorageNames[] = {"synology", "diskstation", "qnap", "readynas",
                                              "truenas", "unraid", "^nas-"};
constexpr std::string_view kCameraNames[] = {"camera", "ipcam", "ip-cam", "wyze", "reolink",
                                             "hikvision", "amcrest", "^arlo", "doorbell", "nestcam",
                                             "nest-cam"};
constexpr std::string_view kRouterNames[] = {"router", "fritzbox", "^orbi", "^eero", "unifi",
                                             "mikrotik", "openwrt"};
constexpr std::string_view kSmartHomeNames[] = {
    "philips hue", "philips-hue", "hue-bridge", "shelly", "tasmota", "esphome", "^esp-",
    "^esp32", "^esp8266", "^wled", "tradfri", "lifx", "nanoleaf", "homeassistant",
    "home-assistant", "homebridge", "smartthings", "ecobee", "thermostat", "^wiz_", "^kasa",
    "^tapo", "smart-plug", "smartplug", "bulb"};
// Row order decides when a name fits several kinds: "hisense-roku" is a MediaPlayer, because
// "roku" is tried before the Tv row's "hisense". Moving a row can change the kind of such devices.
constexpr Table kNames[] = {
    {K::GameConsole, kConsoleNames}, {K::Tablet, kTabletNames},   {K::Phone, kPhoneNames},
    {K::Laptop, kLaptopNames},       {K::Desktop, kDesktopNames}, {K::MediaPlayer, kMediaNames},
    {K::Speaker, kSpeakerNames},     {K::Tv, kTvNames},           {K::Printer, kPrinterNames},
    {K::Storage, kStorageNames},     {K::Camera, kCameraNames},   {K::Router, kRouterNames},
    {K::SmartHome, kSmartHomeNames},
};

// Vendor texts are searched anywhere in the lower-cased organisation name; "^" has no special
// meaning in these tables.
constexpr std::string_view kSpeakerVendors[] = {"sonos", "bose", "d&m holdings"};
constexpr std::string_view kConsoleVendors[] = {"sony interactive", "nintendo", "valve"};
constexpr std::string_view kMediaVendors[] = {"roku"};
constexpr std::string_view kPrinterVendors[] = {"brother industries", "lexmark", "seiko epson",
                                                "xerox", "kyocera", "ricoh"};
constexpr std::string_view kCameraVendors[] = {"hikvision", "dahua", "reolink",
                                               "axis communications", "arlo", "wyze"};
constexpr std::string_view kStorageVendors[] = {"synology", "qnap"};
constexpr std::string_view kSmartHomeVendors[] = {"signify", "philips lighting", "espressif", "tuya",
                                                  "allterco", "ecobee", "nest labs", "lifx", "itead",
                                                  "ikea", "lutron"};
constexpr std::string_view kRouterVendors[] = {"eero", "mikrotik", "ubiquiti", "netgear", "zyxel",
                                               "draytek", "avm audiovisuelles", "sagemcom",
                                               "technicolor", "arris"};
constexpr Table kVendors[] = {
    {K::Speaker, kSpeakerVendors}, {K::GameConsole, kConsoleVendors}, {K::MediaPlayer, kMediaVendors},
    {K::Printer, kPrinterVendors}, {K::Camera, kCameraVendors},       {K::Storage, kStorageVendors},
    {K::SmartHome, kSmartHomeVendors}, {K::Router, kRouterVendors},
};

// Reads the cast TXT values "ca" (a bit field) and "md" (a model name). None means undecided, and
// detect goes on with its later rules.
std::optional<K> cast_device(const DeviceMeta& m) {
  if (!m.has_service("_googlecast")) return std::nullopt;
  const auto ca = decimal(m.txt_value("ca"));
  if (!ca) return std::nullopt;
  // A missing "md" becomes an empty string, which fails every text test below and leaves the
  // decision to the bits of "ca".
  const std::string md = lower(m.txt_value("md").value_or(""));
  // Stands before the video test, so a "Nest Hub" whose "ca" has bit 0 set is a Speaker and not a
  // Tv.
  if (md.find("nest") != std::string::npos || md.find("home") != std::string::npos) return K::Speaker;
  const bool video = (*ca & 1) != 0;
  // The video bit is needed only for the "chromecast" and "shield" names; "google tv" is enough by
  // itself.
  if ((video && (md.starts_with("chromecast") || md.find("shield") != std::string::npos)) ||
      md.find("google tv") != std::string::npos) {
    return K::MediaPlayer;
  }
  if (video) return K::Tv;
  // Reached only without the video bit: with no telling "md", 5 (bits 1 and 4) has already
  // returned Tv, 4 gives Speaker here, and 2 gives none.
  if (*ca & 4) return K::Speaker;
  return std::nullopt;
}

// Always gives a kind, so a device with "_hap" never reaches the service, name or vendor rules. A
// missing or unreadable "ci" counts as SmartHome, like any category not listed.
K homekit_category(const DeviceMeta& m) {
  const auto ci = decimal(m.txt_value("ci"));
  if (!ci) return K::SmartHome;
  switch (*ci) {
    case 17:
    case 18: return K::Camera;
    case 26: return K::Speaker;
    case 31: return K::Tv;
    case 33: return K::Router;
    default: return K::SmartHome;
  }
}

std::optional<std::string> device_name(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (s.ends_with('.')) s.remove_suffix(1);
  // Lower-casing comes before the suffix test, so "TV.LOCAL." becomes "tv.local" and then "tv".
  // The 6 is the length of ".local".
  std::string name = lower(s);
  if (name.ends_with(".local")) name.resize(name.size() - 6);
  return name;
}

bool name_matches(std::string_view name, std::string_view pattern) {
  if (pattern.starts_with('^')) return name.starts_with(pattern.substr(1));
  return name.find(pattern) != std::string_view::npos;
}

}  // namespace

// Fields are filled one by one and whole: a present `services` or `txt` is not merged with the
// older one, and the result may pair a new hostname with older TXT records.
void DeviceMeta::fill_from(DeviceMeta older) {
  take_missing(hostname, older.hostname);
  take_missing(instance, older.instance);
  take_missing(model, older.model);
  take_missing(services, older.services);
  take_missing(txt, older.txt);
  take_missing(mac, older.mac);
  take_missing(network, older.network);
}

bool DeviceMeta::has_service(std::string_view name) const {
  if (!services) return false;
  std::string_view rest = *services;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    // Cuts the entry at its first ".": "_ipp._tcp" is compared as "_ipp". Without a "." find gives
    // npos and the whole entry stays.
    entry = entry.substr(0, entry.find('.'));
    if (entry == name) return true;
    // Must come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::optional<std::string> DeviceMeta::txt_value(std::string_view key) const {
  if (!txt) return std::nullopt;
  // The `false` turns exceptions off: malformed text gives a discarded value, which is not an
  // object and so ends in none on the next line.
  const nlohmann::json j = nlohmann::json::parse(*txt, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  // Only JSON strings count: {"ca":"5"} gives "5", {"ca":5} gives none.
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string format_mac(const Mac& mac) {
  // Six pairs of digits, five colons and the closing null make 18.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return buf;
}

std::optional<DeviceKind> detect(const DeviceMeta& m) {
  // Both addresses must be known before they are dereferenced. This rule comes first, so the
  // gateway is a Router whatever it announces.
  if (m.mac && m.network && *m.mac == *m.network) return K::Router;
  if (m.model) {
    // Tests the model with its case kept. One that fits no prefix gets a second chance,
    // lower-cased, among the names below.
    for (const Table& t : kModels) {
      for (std::string_view p : t.texts) {
        if (model_matches(*m.model, p)) return t.kind;
      }
    }
  }
  if (const auto cast = cast_device(m)) return cast;
  if (m.has_service("_hap")) return homekit_category(m);
  for (const Table& t : kServices) {
    for (std::string_view s : t.texts) {
      if (m.has_service(s)) return t.kind;
    }
  }
  // "_raop" alone means Speaker; together with "_airplay" it settles nothing, and the names are
  // tried next.
  if (m.has_service("_raop") && !m.has_service("_airplay")) return K::Speaker;
  const std::optional<std::string> names[] = {device_name(m.hostname), device_name(m.instance),
                                              device_name(m.model)};
  // The kind is the outer loop, so table order outranks the source of the name: with hostname
  // "printer-1" and instance "iphone" the result is Phone.
  for (const Table& t : kNames) {
    for (std::string_view p : t.texts) {
      for (const auto& n : names) {
        if (n && name_matches(*n, p)) return t.kind;
      }
    }
  }
  // Bit 2 of the first byte marks a locally administered address, which no maker's registration
  // covers. 0xDA has it set and is skipped; 0x3C has not and is looked up.
  if (m.mac && ((*m.mac)[0] & 2) == 0) {
    if (const auto org = oui::registry().organisation(format_mac(*m.mac))) {
      const std::string vendor = lower(*org);
      for (const Table& t : kVendors) {
        for (std::string_view v : t.texts) {
          if (vendor.find(v) != std::string::npos) return t.kind;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace sorvanel_core::device_kind
