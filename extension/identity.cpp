/*
 * Finds out which program holds an audit token and remembers the result. SignatureChecks::identity
 * looks in its cache first and otherwise calls the resolver, normally identify_audit_token, which
 * takes the path from the running code and accepts a team only when the signature meets a
 * requirement made for that team. The cache and its order queue share one mutex and are bounded
 * together, the oldest entry leaving first.
 */
#include "extension/identity.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/apple.h"

namespace sorvanel_extension::identity {

namespace codesign = sorvanel_platform::codesign;

namespace {

std::optional<std::string> signing_text(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Ten ASCII letters or digits leave no room for a quotation mark, which matters because the team
// is put unescaped into the requirement's text.
bool is_team_identifier(std::string_view team) {
  return team.size() == 10 && std::all_of(team.begin(), team.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

Identity only_path(std::optional<std::string> path) {
  Identity id;
  id.key.path = std::move(path);
  return id;
}

}  // namespace

std::string vendor_requirement_text() {
  return "anchor apple or (anchor apple generic and certificate leaf[subject.OU] = \"" +
         std::string(kVendorTeam) + "\")";
}

std::string team_requirement_text(std::string_view team) {
  return "anchor apple generic and (certificate leaf[subject.OU] = \"" + std::string(team) +
         "\" or certificate leaf[field.1.2.840.113635.100.6.1.9])";
}

Identity identify_audit_token(const codesign::CodeSigning& signing, const codesign::Requirement* vendor,
                              const Token& token) {
  const auto parsed = codesign::AuditToken::from_bytes(token);
  if (!parsed) return {};
  // Looked up by process id as a fallback, for when the code object cannot be found or names no
  // main executable.
  std::optional<std::string> path = signing.process_path(static_cast<pid_t>(parsed->pid()));
  const auto guest = signing.guest_for_token(*parsed);
  if (!guest) return only_path(std::move(path));

  const codesign::SigningInformation& info = guest->info;
  if (info.main_executable) path = info.main_executable;
  std::optional<std::string> signing_id = signing_text(info.identifier);
  const std::optional<std::string> team = signing_text(info.team_identifier);

  Identity id;
  id.key.path = path;
  id.key.signing_id = signing_id;
  // With no compiled vendor requirement this test is skipped, and only the system-folder test
  // below can mark a program as the vendor's.
  if (vendor && codesign::CodeSigning::check_validity(*guest, vendor)) {
    id.apple = true;
    return id;
  }
  // A path in the system's folders counts only while the file there is the
  // system's: it and every folder above it root's and no one else's to write.
  if (path && sorvanel_core::apple::in_system_folder(*path) && codesign::system_file(*path)) {
    id.apple = true;
    return id;
  }
  if (!team) return id;
  if (is_team_identifier(*team)) {
    const auto requirement = codesign::Requirement::compile(team_requirement_text(*team));
    if (requirement && codesign::CodeSigning::check_validity(*guest, &*requirement)) {
      id.key.team_id = team;
      return id;
    }
  }
  // The code claims a team its signature does not prove, so the signing identifier is dropped too
  // and only the path remains.
  return only_path(std::move(path));
}

SignatureChecks::SignatureChecks(codesign::CodeSigning signing) {
  const auto started = std::chrono::steady_clock::now();
  auto compiled = codesign::Requirement::compile(vendor_requirement_text());
  const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  std::fprintf(stderr, "Signature checks are ready (%.3fms)\n", took.count());
  std::shared_ptr<const codesign::Requirement> vendor;
  // Shared because std::function needs a copyable target: copies of the resolver then use one
  // compiled requirement. It stays null when compiling failed.
  if (compiled) vendor = std::make_shared<const codesign::Requirement>(std::move(*compiled));
  resolver_ = [signing = std::move(signing), vendor](const Token& token) {
    return identify_audit_token(signing, vendor.get(), token);
  };
}

SignatureChecks::SignatureChecks(Resolver resolver) : resolver_(std::move(resolver)) {}

Identity SignatureChecks::identity(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 32) return {};
  Token token{};
  std::copy(bytes.begin(), bytes.end(), token.begin());
  {
    std::lock_guard lock(mutex_);
    if (const auto it = cache_.find(token); it != cache_.end()) return it->second;
  }
  Identity id = resolver_(token);
  std::lock_guard lock(mutex_);
  // Two threads can resolve the same token at once; the second only overwrites the entry, so
  // order_ holds each cached token once.
  const auto [it, inserted] = cache_.insert_or_assign(token, id);
  if (inserted) {
    order_.push_back(token);
    // Tokens leave in order of arrival, not of use: the 2001st pushes out the first.
    if (order_.size() > kLimit) {
      cache_.erase(order_.front());
      order_.pop_front();
    }
  }
  return id;
}

bool SignatureChecks::known(std::span<const std::uint8_t> bytes) const {
  if (bytes.size() != 32) return true;  // nothing to look up
  Token token{};
  std::copy(bytes.begin(), bytes.end(), token.begin());
  std::lock_guard lock(mutex_);
  return cache_.contains(token);
}

std::size_t SignatureChecks::cached() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

}  // namespace sorvanel_extension::identity
