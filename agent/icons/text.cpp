/*
 * Splits, trims, folds and checks UTF-8 text without relying on the process's locale. The
 * functions that look at whole characters go through one strict decoder, which reports length 0
 * for a malformed sequence; callers then step over a single byte, so a scan always moves on.
 * Trimming and splitting return views into the caller's text, which must outlive them, while the
 * conversions return new strings.
 */
#include "agent/icons/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>

namespace sorvanel_agent::icons::text {
namespace {

// The code point at `at` and its byte length; length 0 for an invalid
// sequence.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and fail
  // the comparisons below.
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(at);
  if (c < 0x80) return {c, 1};
  std::size_t n = 0;
  std::uint32_t cp = 0;
  // The smallest code point that needs this length. It exposes overlong forms: 0xC0 0x80 decodes
  // to 0, below 0x80, and is rejected.
  std::uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1Fu, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0Fu, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07u, min = 0x10000;
  } else {
    // A continuation byte or 0xF8 and above cannot start a character.
    return {0, 0};
  }
  if (at + n > s.size()) return {0, 0};
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = cp << 6 | (b(at + i) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

// Accepts a position at or past the end, which decode_at does not check for itself; trim relies on
// this once its text is used up.
std::size_t space_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto [cp, n] = decode_at(s, at);
  return n && is_space(cp) ? n : 0;
}

std::string_view trim(std::string_view s) {
  while (const std::size_t n = space_at(s, 0)) s.remove_prefix(n);
  // From the end: find the last character that is not white space.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = space_at(s, i);
    if (n) {
      i += n;
      continue;
    }
    const auto [cp, len] = decode_at(s, i);
    // A malformed byte counts as visible text of length 1, so it is kept and the loop moves on.
    i += len ? len : 1;
    end = i;
  }
  return s.substr(0, end);
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  // Past this test some other character exists, so the search from the end cannot fail.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t n = space_at(s, i)) {
      i += n;
      continue;
    }
    // Steps bytewise, yet never splits inside a character: a continuation byte does not decode on
    // its own, so it is not taken for white space.
    const std::size_t start = i;
    while (i < s.size() && !space_at(s, i)) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Bytes of multi-byte characters are all 0x80 or above and pass through untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lower_unicode(std::string_view s) {
  // The case tables of the C library's UTF-8 locale, whatever the process's
  // own locale is.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // The locale is made once, on the first call, and kept. Where it cannot be had, only ASCII
  // letters are lowered.
  if (!utf8) return lower_ascii(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, n] = decode_at(s, i);
    if (!n) {
      out += s[i++];
      continue;
    }
    i += n;
    // Lower case can have another byte length, as with the Kelvin sign, three bytes, and "k", one.
    // The result is therefore encoded afresh rather than written in place.
    const auto lower = static_cast<std::uint32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
    if (lower < 0x80) {
      out += static_cast<char>(lower);
    } else if (lower < 0x800) {
      out += static_cast<char>(0xC0 | (lower >> 6));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else if (lower < 0x10000) {
      out += static_cast<char>(0xE0 | (lower >> 12));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (lower >> 18));
      out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    }
  }
  return out;
}

// Lowering ASCII never changes the length, so unequal sizes settle the answer without making
// copies.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, n] = decode_at(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, n] = decode_at(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // One replacement for each bad byte, not for each sequence: a cut-off E2 82 yields two.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace sorvanel_agent::icons::text
