/*
 * Pins down how addresses, reverse-DNS identifiers and HTML pages lead to the place an icon is
 * taken from. A Source is either a site or a GitHub owner, and its key is the text form that must
 * read back to the same value. The tables list accepted spellings next to near misses that must
 * give nothing. The page tests flatten each link found into one string, so address, size, kind and
 * order are checked in a single comparison.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/icons/html.h"
#include "agent/icons/identify.h"
#include "agent/icons/source.h"

namespace sorvanel_agent::icons {
namespace {

using source::Source;

TEST(Source, FromUrlNamesTheProjectsOwnSiteOrGitHubOwner) {
  const struct {
    const char* address;
    std::optional<std::string> key;  // none: no source
  } cases[] = {
      {"git+https://github.com/BurntSushi/ripgrep.git", "github.com/BurntSushi"},
      {"git@github.com:rust-lang/cargo.git", "github.com/rust-lang"},
      {"git@github.com/rust-lang/cargo", std::nullopt},
      {"github:sindresorhus/got", "github.com/sindresorhus"},
      {"ssh://git@github.com/owner/x", "github.com/owner"},
      {"git://github.com/owner/x", "github.com/owner"},
      {"  https://www.github.com/owner  ", "github.com/owner"},
      {"https://github.com/orgs/acme", std::nullopt},
      {"https://github.com/Settings", std::nullopt},
      {"https://github.com/", std::nullopt},
      {"https://github.com/a234567890123456789012345678901234567890", std::nullopt},
      {"https://github.com/with.dot", std::nullopt},
      {"https://github.com/under_score", std::nullopt},
      {"https://docs.example.co.uk/guide", "example.co.uk"},
      {"http://example.com", "example.com"},
      {"https://www.npmjs.com/package/x", std::nullopt},
      {"https://pypi.org/project/x", std::nullopt},
      {"https://gitlab.com/group/x", std::nullopt},
      {"https://sub.readthedocs.io", std::nullopt},
      {"https://raw.githubusercontent.com/a/b", std::nullopt},
      {"https://pages.github.com/", "github.com"},
      {"https://192.0.2.1/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto found = Source::from_url(c.address);
    // Fatal on a mismatch, so the expected key is dereferenced below only when it exists.
    ASSERT_EQ(found.has_value(), c.key.has_value());
    if (found) {
      EXPECT_EQ(found->key(), *c.key);
    }
  }
}

TEST(Source, FromKeyReadsBackWhatKeyWrote) {
  for (const auto& s : {Source{source::Site{"example.com"}}, Source{source::GitHubOwner{"Acme-1"}}}) {
    EXPECT_EQ(Source::from_key(s.key()), s);
  }
  for (const char* key : {"www.example.com", "github.com/", "github.com/orgs", "github.com/a_b", "co.uk"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(Source::from_key(key));
  }
}

// The domain is the leading labels in reverse, as many as make a registrable domain:
// uk.co.example.tool gives example.co.uk. At least one label must follow them, so "com.example"
// gives nothing; capitals and package hosts are refused as well.
TEST(IdentifierDomain, ReadsReverseDnsIdentifiers) {
  const struct {
    const char* identifier;
    std::optional<std::string> domain;
  } cases[] = {
      {"com.example.tool", "example.com"},
      {"uk.co.example.tool", "example.co.uk"},
      {"com.example", std::nullopt},
      {"com.Example.tool", std::nullopt},
      {"com.npmjs.cli", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(identifier_domain(c.identifier), c.domain);
  }
}

// Turns each link into "address size", with " touch" added for touch icons. The fixed page address
// ends in /dir/page, so relative addresses resolve below /dir/.
std::vector<std::string> hrefs(std::string_view page) {
  std::vector<std::string> out;
  for (const auto& link : html::icon_links(page, "https://example.com/dir/page")) {
    out.push_back(link.href + " " + std::to_string(link.size) + (link.apple_touch ? " touch" : ""));
  }
  return out;
}

// Larger sizes come first, and at equal size the touch icon leads. A link without a usable size
// counts as 16, a touch icon as 180. Equal addresses merge only when they are neighbours in the
// sorted result: /a.png at 16, 16 and 1 with /b.png at 8 leaves a, b, a. Tags are found by a plain
// scan, so those inside comments and scripts count too.
TEST(IconLinks, FindsOrdersAndFiltersIcons) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    const char* page;
    V expected;
  } cases[] = {
      {"capitals, unquoted values, relative href", "<LINK REL=ICON HREF=fav.png>",
       V{"https://example.com/dir/fav.png 16"}},
      {"longer tag names and an empty link tag pass", "<linkx rel=icon href=a.png><link-a rel=icon href=b><link/>",
       V{}},
      {"inside comments and scripts", "<!-- <link rel=icon href=/c.png> --><script>'<link rel=\"icon\" href=\"/s.png\">'",
       V{"https://example.com/c.png 16", "https://example.com/s.png 16"}},
      {"a > inside quotes ends the tag", "<link rel=icon href=\"/a>b.png\">", V{"https://example.com/a 16"}},
      {"rel of two words, and words that merely contain icon",
       "<link rel=\"shortcut icon\" href=/one.png><link rel=icon-x href=/two.png><link rel=my-icon href=/3.png>",
       V{"https://example.com/one.png 16"}},
      {"only the first rel counts", "<link rel=stylesheet rel=icon href=/x.png>", V{}},
      {"sizes: the largest of all, X in capitals, no size named",
       "<link rel=icon sizes=\"16x16 48X32 24x24\" href=/a.png><link rel=icon sizes=any href=/b.png>",
       V{"https://example.com/a.png 48", "https://example.com/b.png 16"}},
      {"svg by type or path, data addresses",
       "<link rel=icon type=image/svg+xml href=/a.png><link rel=icon href=/B.SVG><link rel=icon href=\"data:image/png,x\">",
       V{}},
      {"touch 180 before plain 32; plain 192 before touch; touch first at equal size",
       "<link rel=icon sizes=32x32 href=/p32.png><link rel=apple-touch-icon href=/t.png>"
       "<link rel=icon sizes=192x192 href=/p192.png><link rel=icon sizes=180x180 href=/p180.png>",
       V{"https://example.com/p192.png 192", "https://example.com/t.png 180 touch", "https://example.com/p180.png 180",
         "https://example.com/p32.png 32"}},
      {"the same address twice in a row stands once; apart, both stay",
       "<link rel=icon href=/a.png><link rel=icon href=/a.png><link rel=icon sizes=8x8 href=/b.png>"
       "<link rel=icon sizes=1x1 href=/a.png>",
       V{"https://example.com/a.png 16", "https://example.com/b.png 8", "https://example.com/a.png 1"}},
      {"an http icon is kept", "<link rel=icon href=http://cdn.example.com/i.png>",
       V{"http://cdn.example.com/i.png 16"}},
      {"no closing >", "<link rel=icon href=/a.png", V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hrefs(c.page), c.expected);
  }
}

// The larger side of a pair counts, and a leading plus is accepted. A side that is negative or
// does not fit 32 bits voids its pair: 4294967295 is the largest that passes.
TEST(LargestSize, ReadsSizeWords) {
  EXPECT_EQ(html::largest_size("+16x16"), 16u);
  EXPECT_EQ(html::largest_size("16x-1 any"), std::nullopt);
  EXPECT_EQ(html::largest_size("4294967296x1"), std::nullopt);
  EXPECT_EQ(html::largest_size("1x4294967295"), 4294967295u);
}

}  // namespace
}  // namespace sorvanel_agent::icons
