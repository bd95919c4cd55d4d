// Go programs carry their build information in a block the toolchain writes
// into the executable: a 32-byte header that starts with a fixed magic, then
// (in the current layout) the Go version and the module information as
// length-prefixed texts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "agent/icons/package.h"
#include "agent/icons/text.h"

namespace sorvanel_agent::icons::package::go {
namespace {

constexpr std::uint8_t kMagic[14] = {0xFF, ' ', 'G', 'o', ' ', 'b', 'u', 'i', 'l', 'd', 'i', 'n', 'f', ':'};
// Room for 4 MiB of new bytes even after find_magic has carried the tail of the previous read to
// the front.
constexpr std::size_t kBuffer = (4u << 20) + sizeof kMagic;
constexpr std::uint64_t kSearchLimit = 512ull << 20;
constexpr std::size_t kInfoLimit = 256u << 10;
constexpr std::size_t kHeader = 32;
constexpr std::size_t kFlagOffset = 15;
constexpr std::uint8_t kInlineStrings = 2;
// The module text is framed by this many bytes at either end. module_path cuts both frames off, so
// a length below 32 is refused there.
constexpr std::size_t kModuleMarker = 16;

// An unsigned LEB128 number of at most 5 bytes at `at`, moving `at` past it.
std::optional<std::uint64_t> varint(std::span<const std::uint8_t> data, std::size_t& at) {
  // Each byte gives seven bits, the lowest group first, and its top bit says that more follow:
  // 0xAC 0x02 is 44 + (2 << 7) = 300. Five bytes carry at most 35 bits, so the 64-bit value cannot
  // overflow. Input that ends early or a fifth byte that asks for more gives none.
  std::uint64_t value = 0;
  for (int i = 0; i < 5; ++i) {
    if (at >= data.size()) return std::nullopt;
    const std::uint8_t b = data[at++];
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return std::nullopt;
}

// The first variable that is set decides and the home folder is only the fallback. Whether the
// folder exists is not checked here.
std::optional<fs::path> install_folder() {
  if (const char* gobin = std::getenv("GOBIN")) return fs::path(gobin);
  if (const char* gopath = std::getenv("GOPATH")) return fs::path(gopath) / "bin";
  const auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / "go" / "bin";
}

}  // namespace

std::optional<std::string> module_path(std::span<const std::uint8_t> data) {
  // The size check must come first: it covers the comparison, the flag byte and the start of the
  // texts at offset 32.
  if (data.size() < kHeader || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (!(data[kFlagOffset] & kInlineStrings)) return std::nullopt;
  std::size_t at = kHeader;
  const auto version = varint(data, at);
  // varint leaves `at` no further than the end of `data`, so the subtraction cannot wrap.
  // Comparing with what is left, rather than adding to `at`, keeps a huge length from overflowing.
  if (!version || *version > data.size() - at) return std::nullopt;
  at += static_cast<std::size_t>(*version);
  const auto length = varint(data, at);
  // The lower bound keeps the subtraction of both frames below from wrapping. A length of exactly
  // 32 leaves an empty text, which ends in none.
  if (!length || *length > data.size() - at || *length < 2 * kModuleMarker) return std::nullopt;
  const std::string_view info(reinterpret_cast<const char*>(data.data() + at + kModuleMarker),
                              static_cast<std::size_t>(*length) - 2 * kModuleMarker);
  if (!text::valid_utf8(info)) return std::nullopt;
  std::string_view rest = info;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // The first "mod" line settles the result: "mod\texample.com/tool\tv1.2.0" gives
    // "example.com/tool".
    if (!line.starts_with("mod\t")) continue;
    const std::string_view after = line.substr(4);
    const std::string_view module = after.substr(0, after.find('\t'));
    const std::string_view host = module.substr(0, module.find('/'));
    // find() turns the module path into a web address, so its first part has to look like a host.
    // "tool/cmd" has no dot there and gives none.
    if (host.find('.') == std::string_view::npos) return std::nullopt;
    return std::string(module);
  }
  return std::nullopt;
}

// Offsets are counted from where the descriptor stands on entry, so it must be at the start of the
// file. On return it stands somewhere past the match.
std::optional<std::uint64_t> find_magic(int fd) {
  std::vector<std::uint8_t> buffer(kBuffer);
  std::size_t held = 0;
  std::uint64_t start = 0;  // file offset of buffer[0]
  while (start < kSearchLimit) {
    const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (n <= 0) return std::nullopt;
    held += static_cast<std::size_t>(n);
    if (held >= sizeof kMagic) {
      const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(held);
      const auto found = std::search(buffer.begin(), end, std::begin(kMagic), std::end(kMagic));
      if (found != end) return start + static_cast<std::uint64_t>(found - buffer.begin());
    }
    // Keeps one byte less than the magic, so a magic split between two reads is still found. With
    // 100 bytes held and no match, 13 move to the front, `start` grows by 87 and the next read
    // continues at buffer[13].
    const std::size_t keep = std::min(held, sizeof kMagic - 1);
    std::memmove(buffer.data(), buffer.data() + held - keep, keep);
    start += held - keep;
    held = keep;
  }
  return std::nullopt;
}

std::optional<Package> find(const fs::path& executable) {
  const auto folder = install_folder();
  std::error_code ec;
  const fs::path parent = executable.parent_path();
  // The folder is compared before the file is opened, so programs elsewhere cost no search through
  // their bytes.
  if (!folder || !fs::is_directory(parent, ec) || !same_path(parent, *folder)) return std::nullopt;
  const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> module;
  // The search has read past the magic, so the descriptor must go back for module_path to see the
  // magic first.
  if (const auto offset = find_magic(fd); offset && ::lseek(fd, static_cast<off_t>(*offset), SEEK_SET) >= 0) {
    std::vector<std::uint8_t> data(kInfoLimit);
    std::size_t held = 0;
    // A read may return less than asked for. The loop goes on to the limit, the end of the file or
    // an error, and module_path refuses lengths that reach past what was held.
    while (held < data.size()) {
      const ssize_t n = ::read(fd, data.data() + held, data.size() - held);
      if (n <= 0) break;
      held += static_cast<std::size_t>(n);
    }
    module = module_path(std::span(data).first(held));
  }
  ::close(fd);
  if (!module) return std::nullopt;
  return Package{"go " + *module, {"https://" + *module}};
}

}  // namespace sorvanel_agent::icons::package::go
