// Small text helpers of the icon collector: Unicode white space in UTF-8,
// ASCII case, and UTF-8 checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanel_agent::icons::text {

// The byte length of the white-space character (Unicode White_Space) that
// starts at `at`, 0 when there is none there.
std::size_t space_at(std::string_view s, std::size_t at);
// `s` without white space at either end.
std::string_view trim(std::string_view s);
// ASCII space, tab, line feed, carriage return, form feed and vertical tab
// at either end removed.
std::string_view trim_ascii(std::string_view s);
// The words between runs of white space.
std::vector<std::string_view> words(std::string_view s);

std::string lower_ascii(std::string_view s);
// Every letter in Unicode lower case (simple case mapping); invalid
// sequences stay as they are.
std::string lower_unicode(std::string_view s);
bool equal_ascii_nocase(std::string_view a, std::string_view b);
bool valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace sorvanel_agent::icons::text
