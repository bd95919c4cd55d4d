// The icons a web page announces in its link tags, best first. A plain text
// scan, not an HTML parser: link tags are found anywhere in the text (inside
// comments and scripts too) and read with a small attribute reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanel_agent::icons::html {

struct IconLink {
  std::string href;  // absolute, resolved against the page's address
  std::uint32_t size = 0;
  bool apple_touch = false;
  friend bool operator==(const IconLink&, const IconLink&) = default;
};

// (lower-cased name, value as written), in the order written.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The page's icon links: larger first, touch icons first at equal size,
// otherwise in page order; an address right after the same address once.
std::vector<IconLink> icon_links(std::string_view page, std::string_view base);
// The attributes of one tag's text between its name and its ">".
Attributes attributes(std::string_view tag);
// The icon a tag announces; none for other links, SVG pictures, data
// addresses and addresses that are not web addresses.
std::optional<IconLink> icon_link(const Attributes& attrs, std::string_view base);
// The largest width or height a "sizes" value names.
std::optional<std::uint32_t> largest_size(std::string_view sizes);

}  // namespace sorvanel_agent::icons::html
