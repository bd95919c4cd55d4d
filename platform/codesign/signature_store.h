// The files behind our code signatures: the signature store and the simulated
// process table, both JSON, both found through Settings.
//
// Either file grants identities, so neither is read when someone other than
// its reader (or root) owns it, or when it or its folder can be written by
// other users: a peer check must not rest on a file the peer could edit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/audit_token.h"

namespace sorvanel_platform::codesign {

struct Settings {
  std::filesystem::path signature_store;
  std::filesystem::path process_table;

  // SORVANEL_SIGNATURE_STORE and SORVANEL_PROCESS_TABLE, by default
  // signatures.json and processes.json in the "sorvanel" folder of
  // $XDG_DATA_HOME (or of ~/.local/share).
  static Settings from_environment();
};

// Lower-case hexadecimal SHA-256 of a file's contents.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

struct StoreEntry {
  std::string path;  // absolute, as the program runs from it
  std::string sha256;
  std::string identifier;
  std::optional<std::string> team;
  bool vendor = false;

  friend bool operator==(const StoreEntry&, const StoreEntry&) = default;
};

struct ProcessEntry {
  AuditToken token;
  std::string path;
  std::optional<std::string> identifier;
  std::optional<std::string> team;
  bool vendor = false;
  bool valid = true;

  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

class SignatureStore {
 public:
  // A missing file is an empty store.
  static std::expected<SignatureStore, std::string> load(const std::filesystem::path& file);
  // Adds or replaces the entry for `entry.path` under an exclusive lock, and
  // writes the store anew under a temporary name moved over the old file.
  static std::expected<void, std::string> add(const std::filesystem::path& file, const StoreEntry& entry);

  const StoreEntry* find(const std::string& path) const;
  const std::vector<StoreEntry>& entries() const { return entries_; }

 private:
  std::vector<StoreEntry> entries_;
};

class ProcessTable {
 public:
  static std::expected<ProcessTable, std::string> load(const std::filesystem::path& file);
  // Adds or replaces the entry for `entry.token`, as SignatureStore::add.
  static std::expected<void, std::string> add(const std::filesystem::path& file, const ProcessEntry& entry);

  const ProcessEntry* find(const AuditToken& token) const;
  const ProcessEntry* find_pid(std::uint32_t pid) const;
  const std::vector<ProcessEntry>& entries() const { return entries_; }

 private:
  std::vector<ProcessEntry> entries_;
};

}  // namespace sorvanel_platform::codesign
