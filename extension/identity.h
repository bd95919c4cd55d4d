// The program behind a flow, from its audit token: its executable path, and
// its signing and team identifiers where the running code's signature proves
// them, with the flag that marks the operating-system vendor's own programs.
// Results are cached per token. The agent names the program of every flow it
// decides this way, and the extension that of a flow it refuses without the
// agent, so that both see the same program.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/event.h"
#include "platform/codesign/requirement.h"
#include "platform/codesign/signing.h"

namespace sorvanel_extension::identity {

// The team whose programs, signed through the vendor's developer programme,
// count as the vendor's own.
inline constexpr std::string_view kVendorTeam = "VENDORTEAM";

struct Identity {
  sorvanel_core::event::AppKey key;
  bool apple = false;

  friend bool operator==(const Identity&, const Identity&) = default;
};

using Token = std::array<std::uint8_t, 32>;

// The requirement met by the vendor's own code and by code of kVendorTeam.
std::string vendor_requirement_text();
// The requirement met by code signed under `team` (or for the vendor's store).
std::string team_requirement_text(std::string_view team);

// Resolves a token through the code-signing service.
Identity identify_audit_token(const sorvanel_platform::codesign::CodeSigning& signing,
                              const sorvanel_platform::codesign::Requirement* vendor,
                              const Token& token);

// The identity of every token seen, resolved once. Safe to use from any
// thread; the lock is never held while a token is resolved.
class SignatureChecks {
 public:
  using Resolver = std::function<Identity(const Token&)>;
  static constexpr std::size_t kLimit = 2000;

  // Compiles the vendor requirement and reports how long that took.
  explicit SignatureChecks(sorvanel_platform::codesign::CodeSigning signing);
  // For tests: another resolver.
  explicit SignatureChecks(Resolver resolver);

  // The identity of a token; a token that is not exactly 32 bytes gives the
  // empty identity without a look-up.
  Identity identity(std::span<const std::uint8_t> token);

  // Whether the token's identity is cached: identity() gives it without a
  // look-up.
  bool known(std::span<const std::uint8_t> token) const;

  std::size_t cached() const;

 private:
  Resolver resolver_;
  mutable std::mutex mutex_;
  std::map<Token, Identity> cache_;
  std::deque<Token> order_;
};

}  // namespace sorvanel_extension::identity
