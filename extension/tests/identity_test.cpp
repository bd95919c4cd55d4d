/*
 * Checks which parts of a program's recorded signature reach its Identity, and how SignatureChecks
 * caches such results. For the first, record() writes a program to a process table in a temporary
 * folder and returns its token, resolve() runs that token through identify_audit_token(), and the
 * result is compared with one built by id(). The cache test needs no signatures: it plugs in a
 * resolver that counts its calls.
 */
#include "extension/identity.h"

#include <gtest/gtest.h>

#include "core/tests/temp_dir.h"
#include "platform/codesign/signature_store.h"

namespace sorvanel_extension::identity {
namespace {

namespace codesign = sorvanel_platform::codesign;

class IdentityTest : public ::testing::Test {
 protected:
  // A token of a recorded program (a pid that does not run here).
  Token record(std::uint32_t n, std::string path, std::optional<std::string> identifier,
               std::optional<std::string> team, bool vendor, bool valid) {
    // The number n goes into the pid, so two programs of one test need different numbers or their
    // tokens would be equal.
    codesign::AuditToken t;
    t.val = {501, 501, 20, 501, 20, 0x7fff0000u + n, 100001, 7};
    EXPECT_TRUE(codesign::ProcessTable::add(settings_.process_table,
                                            {t, std::move(path), std::move(identifier), std::move(team), vendor, valid}));
    return t.bytes();
  }
  Identity resolve(const Token& token) {
    auto vendor = codesign::Requirement::compile(vendor_requirement_text());
    EXPECT_TRUE(vendor);
    return identify_audit_token(signing_, &*vendor, token);
  }

  sorvanel_core::testing::TempDir dir_;
  // Both files live in dir_, and signing_ is built from these settings, so the three members must
  // stay in this order.
  codesign::Settings settings_{.signature_store = dir_ / "signatures.json",
                               .process_table = dir_ / "processes.json"};
  codesign::CodeSigning signing_{settings_};
};

Identity id(std::optional<std::string> team, std::optional<std::string> signing,
            std::optional<std::string> path, bool apple) {
  return Identity{{std::move(team), std::move(signing), std::move(path)}, apple};
}

TEST_F(IdentityTest, DecidesWhatTheSignatureProves) {
  const std::string app = "/Applications/Tool.app/Contents/MacOS/Tool";
  struct Case {
    const char* what;
    Token token;
    Identity want;
  };
  // The path survives in each row, whatever the signature proves. An invalid signature or a
  // malformed team also costs the signing identifier, while a missing team does not. The vendor
  // flag clears the team, and /usr/bin/env earns that flag by its place and existence although its
  // signature is not valid. The rows are recorded while the array is built, before the first
  // resolve().
  const Case cases[] = {
      {"the vendor's own code drops its team",
       record(1, "/Applications/Safari.app/Contents/MacOS/Safari", "com.apple.Safari", "ABCDE12345", true, true),
       id(std::nullopt, "com.apple.Safari", "/Applications/Safari.app/Contents/MacOS/Safari", true)},
      {"the vendor's developer team counts as the vendor",
       record(2, app, "com.vendor.tool", std::string(kVendorTeam), false, true),
       id(std::nullopt, "com.vendor.tool", app, true)},
      {"a system file in a system folder counts as the vendor's",
       record(3, "/usr/bin/env", "com.example.helper", "ABCDE12345", false, false),
       id(std::nullopt, "com.example.helper", "/usr/bin/env", true)},
      {"a system folder without the file there does not",
       record(10, "/usr/libexec/sorvanel-no-such-helper", "com.example.helper", "ABCDE12345", false, false),
       id(std::nullopt, std::nullopt, "/usr/libexec/sorvanel-no-such-helper", false)},
      {"ad-hoc signed keeps its identifier", record(4, app, "adhoc.tool", std::nullopt, false, true),
       id(std::nullopt, "adhoc.tool", app, false)},
      {"a proven team", record(5, app, "com.example.tool", "ABCDE12345", false, true),
       id("ABCDE12345", "com.example.tool", app, false)},
      {"a team of nine characters", record(6, app, "com.example.tool", "ABCDE1234", false, true),
       id(std::nullopt, std::nullopt, app, false)},
      {"a team with another character", record(7, app, "com.example.tool", "ABCDE-1234", false, true),
       id(std::nullopt, std::nullopt, app, false)},
      {"code that no longer matches its signature", record(8, app, "com.example.tool", "ABCDE12345", false, false),
       id(std::nullopt, std::nullopt, app, false)},
      {"empty texts count as absent", record(9, app, "", "", false, true), id(std::nullopt, std::nullopt, app, false)},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.token), c.want) << c.what;

  // This token was never recorded, so not even a path is known and the result is an empty
  // Identity.
  codesign::AuditToken unknown;
  unknown.val = {0, 0, 0, 0, 0, 0x7ffffffe, 0, 1};
  EXPECT_EQ(resolve(unknown.bytes()), Identity{});
}

TEST(SignatureChecks, CachesByTokenAndEvictsInInsertionOrder) {
  int resolved = 0;
  SignatureChecks checks([&](const Token& t) {
    ++resolved;
    return id(std::nullopt, std::nullopt, "/p" + std::to_string(t[0] + 256 * t[1]), false);
  });
  // Tokens of 0, 31 and 33 bytes are turned away before the resolver and leave nothing in the
  // cache; a token has 32.
  EXPECT_EQ(checks.identity(std::span<const std::uint8_t>()), Identity{});
  const std::array<std::uint8_t, 31> short_token{};
  EXPECT_EQ(checks.identity(short_token), Identity{});
  const std::array<std::uint8_t, 33> long_token{};
  EXPECT_EQ(checks.identity(long_token), Identity{});
  EXPECT_EQ(resolved, 0);
  EXPECT_EQ(checks.cached(), 0u);

  // Spreads n over two bytes so that numbers above 255 stay distinct: 2000 becomes 208 and 7, and
  // 208 + 256 * 7 is 2000 again.
  auto token = [](int n) {
    Token t{};
    t[0] = static_cast<std::uint8_t>(n % 256);
    t[1] = static_cast<std::uint8_t>(n / 256);
    return t;
  };
  EXPECT_EQ(checks.identity(token(0)).key.path, "/p0");
  // Tokens 0 to 2000 are 2001 different ones, and token 0 is a hit until the last is added, hence
  // 2001 calls. Adding token 2000 then pushes out token 0, the oldest, despite its constant use.
  // If recent use counted, token 1 would go instead and the final lookup would not raise the count
  // to 2002.
  for (int n = 0; n <= 2000; ++n) {
    checks.identity(token(0));  // used again and again, still evicted in insertion order
    checks.identity(token(n));
  }
  EXPECT_EQ(resolved, 2001);
  EXPECT_EQ(checks.cached(), SignatureChecks::kLimit);
  checks.identity(token(0));  // evicted by the 2001st token: resolved again
  EXPECT_EQ(resolved, 2002);
}

}  // namespace
}  // namespace sorvanel_extension::identity
