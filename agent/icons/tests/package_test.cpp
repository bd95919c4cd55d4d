// The package readers on package trees made in a temporary folder, which is
// also HOME and every manager's home for the test.
#include "agent/icons/package.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace sorvanel_agent::icons::package {
namespace {

using Urls = std::vector<std::string>;

// Points each manager's home into a temporary folder for the length of one test, so the packages
// installed on the machine cannot affect the results.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each variable that SetUp or a test changes must be in this list, since TearDown restores
    // nothing else.
    for (const char* name : {"HOME", "CARGO_HOME", "RUSTUP_HOME", "GOBIN", "GOPATH"}) {
      const char* old = std::getenv(name);
      // An empty optional marks a variable that was not set, which differs from one set to an
      // empty string.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("CARGO_HOME", (dir_ / "cargo").c_str(), 1);
    ::setenv("RUSTUP_HOME", (dir_ / "rustup").c_str(), 1);
    ::setenv("GOBIN", (dir_ / "gobin").c_str(), 1);
    ::unsetenv("GOPATH");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Creates the missing parent folders and replaces a file that is already there. Binary mode
  // keeps line ends and zero bytes as given.
  fs::path file(const std::string& relative, const std::string& content = "") {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Only builds the path and creates nothing. Many cases pass executables that do not exist, so
  // those readers must work from the path and the manager's records.
  fs::path path(const std::string& relative) const { return dir_ / relative; }

  sorvanel_platform::testing::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void expect_package(const std::optional<Package>& got, std::optional<Package> want, const std::string& what) {
  SCOPED_TRACE(what);
  // A failed ASSERT leaves this helper only, so the caller's remaining cases still run. It also
  // ensures that want holds a value before it is dereferenced below.
  ASSERT_EQ(got.has_value(), want.has_value()) << (got ? got->source : std::string("none"));
  if (got) {
    EXPECT_EQ(*got, *want);
  }
}

TEST_F(PackageTest, Cargo) {
  // Covers a registry, a sparse index, git, a local path and a key without version or source. The
  // git address is expected without its "?rev=" and "#" parts. Both tool and other list "dup", and
  // tool is the expected owner.
  file("cargo/.crates2.json", R"j({"installs":{
    "ripgrep 14.1.0 (registry+https://github.com/rust-lang/crates.io-index)":{"bins":["rg"]},
    "fd-find 9.0.0 (sparse+https://index.crates.io/)":{"bins":["fd"]},
    "tool 1.0.0 (git+https://github.com/Owner/tool?rev=abc#abc123)":{"bins":["tool","dup"]},
    "other 2.0.0 (git+https://example.org/other)":{"bins":["dup"]},
    "local 0.1.0 (path+file:///src/local)":{"bins":["local"]},
    "bad-key":{"bins":["bad"]}}})j");
  file("cargo/registry/src/a-index/ripgrep-14.1.0/Cargo.toml",
       "[package]\nname = \"ripgrep\"\nhomepage = \"https://example.com/rg\"\n"
       "repository = \"https://github.com/BurntSushi/ripgrep\"\n");
  // The same crate lies under two index folders. The manifest in b-index has no links, so the
  // expected repository can only come from the one in c-index.
  file("cargo/registry/src/b-index/fd-find-9.0.0/Cargo.toml", "[package]\nname = \"fd-find\"\n");
  file("cargo/registry/src/c-index/fd-find-9.0.0/Cargo.toml",
       "[package]\nrepository = \"https://github.com/sharkdp/fd\"\n");
  // "local" comes from a folder on disk, "bad" has an unusable key and "rustup-proxy" is in no
  // install at all; each must give nothing.
  const struct {
    const char* bin;
    std::optional<Package> want;
  } cases[] = {
      {"rg", Package{"cargo ripgrep", Urls{"https://example.com/rg", "https://github.com/BurntSushi/ripgrep"}}},
      {"fd", Package{"cargo fd-find", Urls{"https://github.com/sharkdp/fd"}}},
      {"tool", Package{"cargo tool", Urls{"https://github.com/Owner/tool"}}},
      {"dup", Package{"cargo tool", Urls{"https://github.com/Owner/tool"}}},
      {"local", std::nullopt},
      {"bad", std::nullopt},
      {"rustup-proxy", std::nullopt},
  };
  for (const auto& c : cases) expect_package(cargo(path("cargo/bin/") / c.bin), c.want, c.bin);
  // A path with a "." in it must still count as lying directly in the bin folder.
  expect_package(cargo(path("cargo/bin/./rg")), cases[0].want, "a . component");
  expect_package(cargo(path("elsewhere/bin/rg")), std::nullopt, "outside Cargo's bin folder");

  // One byte over the limit. This overwrites the record that the checks above read, so it has to
  // stay last.
  file("cargo/.crates2.json", std::string(kSmallTextLimit + 1, ' '));
  expect_package(cargo(path("cargo/bin/rg")), std::nullopt, "an oversized install record");
}

TEST_F(PackageTest, Rustup) {
  // No file is made here: the place below the toolchains folder is enough to decide.
  expect_package(rustup(path("rustup/toolchains/stable/bin/cargo")), Package{"rustup", Urls{"https://www.rust-lang.org/"}},
                 "below toolchains");
  // Folders are compared by whole names, so a shared prefix such as "toolchains" does not count.
  expect_package(rustup(path("rustup/toolchains-old/bin/cargo")), std::nullopt, "a folder that only begins alike");
}

TEST_F(PackageTest, Homebrew) {
  file("brew/Cellar/jq/1.7/bin/jq");
  // Windows line ends must not end up in the addresses. After the homepage comes the first url on
  // GitHub: the mirror before it is passed over and the later one ignored.
  file("brew/Cellar/jq/1.7/.brew/jq.rb",
       "class Jq < Formula\r\n  desc \"JSON\"\r\n  homepage \"https://jqlang.github.io/jq/\"\r\n"
       "  url \"https://mirror.example.net/jq.tar.gz\"\r\n  url \"https://github.com/jqlang/jq/releases/jq.tar.gz\"\r\n"
       "  url \"https://github.com/later/ignored\"\r\nend\r\n");
  // The only address is neither a homepage nor on GitHub, so the package yields nothing.
  file("brew/Cellar/plain/2/.brew/plain.rb", "  url \"https://example.net/plain.tar.gz\"\n");
  fs::create_directories(path("brew/bin"));
  // The link lies outside the Cellar, so detect has to resolve it before the Homebrew layout can
  // be seen.
  fs::create_symlink(path("brew/Cellar/jq/1.7/bin/jq"), path("brew/bin/jq"));
  const Package jq{"brew jq", Urls{"https://jqlang.github.io/jq/", "https://github.com/jqlang/jq/releases/jq.tar.gz"}};
  expect_package(brew(path("brew/Cellar/jq/1.7/bin/jq")), jq, "in the Cellar");
  expect_package(detect(path("brew/bin/jq")), jq, "through the prefix's link");
  expect_package(brew(path("brew/Cellar/plain/2/bin/plain")), std::nullopt, "no homepage, no GitHub url");
  // The path ends at the formula's name; without a version there is no folder to read the formula
  // from.
  expect_package(brew(path("brew/Cellar/jq")), std::nullopt, "no version folder");
}

TEST_F(PackageTest, Npm) {
  // A scoped package takes two folders below node_modules. The bare "owner/pkg" form is turned
  // into a GitHub address.
  file("lib/node_modules/@scope/pkg/package.json", R"({"name":"@scope/pkg","repository":"owner/pkg"})");
  file("lib/node_modules/outer/package.json",
       R"({"name":"outer","homepage":"https://outer.example.com","repository":{"url":"git+https://github.com/o/outer.git"}})");
  // The inner package has its own homepage, but an executable inside it is credited to the
  // outermost package, the one that contains it.
  file("lib/node_modules/outer/node_modules/inner/package.json", R"({"homepage":"https://inner.example.com"})");
  // This value and "a/b/c" below are passed on as written, unlike "owner/pkg", which is a bare
  // pair with a single slash.
  file("lib/node_modules/prefixed/package.json", R"({"name":"prefixed","repository":"github:a/b"})");
  file("lib/node_modules/twoslash/package.json", R"({"name":"twoslash","repository":"a/b/c"})");
  const struct {
    const char* exe;
    std::optional<Package> want;
  } cases[] = {
      {"lib/node_modules/@scope/pkg/bin/cli.js", Package{"npm @scope/pkg", Urls{"https://github.com/owner/pkg"}}},
      {"lib/node_modules/outer/node_modules/inner/bin/x",
       Package{"npm outer", Urls{"https://outer.example.com", "git+https://github.com/o/outer.git"}}},
      {"lib/node_modules/prefixed/cli.js", Package{"npm prefixed", Urls{"github:a/b"}}},
      {"lib/node_modules/twoslash/cli.js", Package{"npm twoslash", Urls{"a/b/c"}}},
      {"lib/other/cli.js", std::nullopt},
  };
  for (const auto& c : cases) expect_package(npm(path(c.exe)), c.want, c.exe);
}

TEST_F(PackageTest, Python) {
  const std::string site = "py/lib/python3.11/site-packages/";
  // The module "Foo.Bar" and the package "foo_bar" meet only after normalization, which turns both
  // into "foo_bar".
  file(site + "Foo.Bar.py");
  // Three traps: the homepage "UNKNOWN" is a placeholder, the Tracker label is not a wanted one,
  // and the header after the blank line belongs to the description. Only the source address
  // remains.
  file(site + "foo_bar-1.0.dist-info/METADATA",
       "Metadata-Version: 2.1\nName: foo_bar\nHome-page: UNKNOWN\nProject-URL: Source Code, https://github.com/x/foo\n"
       "Project-URL: Tracker, https://example.com/issues\n\nHome-page: https://body.example.com\n");
  file(site + "tool/__main__.py");
  // All three addresses are wanted, with Home-page first. There is no Name line, yet the package
  // is still expected to be called "tool".
  file(site + "tool-2.0.dist-info/METADATA",
       "Home-page: https://tool.example.com\nProject-URL: Homepage, https://tool2.example.com\n"
       "Project-URL: Repository, https://github.com/t/tool\n");
  // A virtual environment: the script in bin lies outside site-packages and is called "http",
  // while the package shares its name with the environment's folder.
  file("httpie/pyvenv.cfg", "home = /usr/bin\n");
  file("httpie/bin/http");
  file("httpie/lib/python3.11/site-packages/httpie-3.2.dist-info/METADATA", "Home-page: https://httpie.io/\n");
  const struct {
    std::string exe;
    std::optional<Package> want;
  } cases[] = {
      {site + "Foo.Bar.py", Package{"pip foo_bar", Urls{"https://github.com/x/foo"}}},
      {site + "tool/__main__.py",
       Package{"pip tool", Urls{"https://tool.example.com", "https://tool2.example.com", "https://github.com/t/tool"}}},
      {"httpie/bin/http", Package{"pip httpie", Urls{"https://httpie.io/"}}},
      {site + "unknown/x.py", std::nullopt},
  };
  for (const auto& c : cases) expect_package(python(path(c.exe)), c.want, c.exe);
}

// Build information as the Go toolchain writes it, with `lines` as the
// module information.
std::string build_info(const std::string& lines, bool inline_strings = true) {
  // The magic is 14 bytes long, so the two bytes added next land at offsets 14 and 15: the pointer
  // size and the flags.
  std::string out = "\xFF Go buildinf:";
  out += '\x08';
  // The flag 2 says that the strings follow the header inline. Without it the header would hold
  // pointers instead, which is the older layout.
  out += inline_strings ? '\x02' : '\x00';
  // The header always takes 32 bytes, and the strings begin right after it.
  out.resize(32, '\0');
  const auto text = [&](const std::string& s) {
    std::size_t n = s.size();
    do {
      // Writes the length seven bits at a time, lowest first, with the high bit set while more
      // follow: 200 becomes C8 01. The loop runs at least once, so a length of zero still gets its
      // byte.
      out += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
      n >>= 7;
    } while (n);
    out += s;
  };
  text("go1.22.0");
  // Sixteen bytes frame the module text on either side, and a reader has to strip them before it
  // looks for lines.
  const std::string marker(16, '\x01');
  text(marker + lines + marker);
  return out;
}

TEST_F(PackageTest, GoBuildInformation) {
  // The path line names the command's folder and the mod line the module. The expected name and
  // address come from the mod line.
  const std::string mod = "path\tgithub.com/cli/cli/v2/cmd/gh\nmod\tgithub.com/cli/cli/v2\tv2.40.0\th1:abc=\n";
  const Package gh{"go github.com/cli/cli/v2", Urls{"https://github.com/cli/cli/v2"}};
  // 4 MiB plus the 14 bytes of the magic. Filler of edge - 7 bytes puts seven bytes of the magic
  // before this offset and seven after it, so a search in blocks must join the two halves.
  const std::size_t edge = (4u << 20) + 14;
  // In "bad-varint" six bytes all promise another, so the length never ends. In "no-host" the
  // first part of the module path has no dot and cannot be a host. "tiny" is shorter than the
  // magic itself.
  const struct {
    const char* name;
    std::string content;
    std::optional<Package> want;
  } cases[] = {
      {"gh", std::string(1000, 'x') + build_info(mod), gh},
      {"across-the-edge", std::string(edge - 7, 'x') + build_info(mod), gh},
      {"bad-varint", std::string("\xFF Go buildinf:\x08\x02", 16) + std::string(16, '\0') + std::string(6, '\x80'),
       std::nullopt},
      {"no-mod-line", build_info("path\tx.com/y\n"), std::nullopt},
      {"no-host", build_info("mod\texample/tool\tv1\n"), std::nullopt},
      {"old-layout", build_info(mod, false), std::nullopt},
      {"tiny", "\xFF Go", std::nullopt},
  };
  for (const auto& c : cases) {
    file(std::string("gobin/") + c.name, c.content);
    expect_package(go::find(path("gobin") / c.name), c.want, c.name);
  }
  // The content is the same as in the first case, so only the folder can be the reason for the
  // refusal.
  file("elsewhere/gh", std::string(1000, 'x') + build_info(mod));
  expect_package(go::find(path("elsewhere/gh")), std::nullopt, "outside Go's install folder");
}

TEST(NormalizedName, LowersEveryLetterAndJoinsWithUnderscores) {
  EXPECT_EQ(normalized_name("Foo.Bar-Baz"), "foo_bar_baz");
  // The literals are split because "b" and "e" are hex digits and would otherwise be read as part
  // of the escape. The last letter becomes the ordinary small sigma, not the form used at the end
  // of a word.
  EXPECT_EQ(normalized_name("\xC3\x9C" "ber-\xCE\xA3"), "\xC3\xBC" "ber_\xCF\x83");  // Über-Σ
}

TEST_F(PackageTest, DetectAsksTheManagersInOrder) {
  // Installed by Homebrew and, at the same path, inside Go's install folder.
  ::setenv("GOBIN", (dir_ / "brew/Cellar/both/1/bin").c_str(), 1);
  file("brew/Cellar/both/1/.brew/both.rb", "homepage \"https://both.example.com\"\n");
  // The build information is valid and names a host, so Go's reader could answer as well; the
  // expected result therefore depends on the order alone.
  file("brew/Cellar/both/1/bin/both", build_info("mod\tgo.example.com/both\tv1\n"));
  expect_package(detect(path("brew/Cellar/both/1/bin/both")), Package{"brew both", Urls{"https://both.example.com"}},
                 "Homebrew before Go");
}

}  // namespace
}  // namespace sorvanel_agent::icons::package
