// The files behind our code signatures: the signature store and the simulated
// process table, both JSON, both found through Settings.
//
// Either file grants identities (a program filed under the maker's team
// passes the peer checks and the built-in allow rule), so a file is read
// only when no other user could have written it:
// - by default the system's files in /var/lib/sorvanel, which count only
//   when the file and every folder above it belong to root and no one else
//   can write them, as the system's own signature data would; any program of
//   the user could otherwise file itself under the maker's team;
// - a file named in the environment (the development setting that
//   scripts/run and the tests use), which counts when its reader or root
//   owns it and neither it nor its folder can be written by other users.
// A system file that does not count reads as empty: the programs it names
// are unsigned. A named file that does not count is an error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/audit_token.h"

namespace sorvanel_platform::codesign {

// The folder of the system's signature store and process table.
inline constexpr const char* kSystemFolder = "/var/lib/sorvanel";

// Where a file of these comes from, which decides when it counts.
enum class Origin : std::uint8_t {
  Given,   // named to the program
  System,  // the system's default
};

struct Settings {
  std::filesystem::path signature_store;
  std::filesystem::path process_table;
  Origin signature_store_origin = Origin::Given;
  Origin process_table_origin = Origin::Given;
  // Besides root, the one owner the system's files and folders may have
  // (tests name their own user); root by default.
  uid_t system_owner = 0;

  // SORVANEL_SIGNATURE_STORE and SORVANEL_PROCESS_TABLE, each given; by
  // default the system's signatures.json and processes.json in
  // kSystemFolder.
  static Settings from_environment();
};

// A system file: its real path when no one but root (or `owner`) could have
// written it, that is when it and every folder above it belong to them and
// no one else can write them; none otherwise or when it is missing.
std::optional<std::filesystem::path> system_file(const std::filesystem::path& file, uid_t owner = 0);

// Lower-case hexadecimal SHA-256 of a file's contents.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);
// The same, remembered by the file's identity (device, inode, size, change
// and modification times): a file is read again only once one of them moved.
std::expected<std::string, std::string> sha256_file_remembered(const std::filesystem::path& path);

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
  // A missing file is an empty store, and so is a system file that does not
  // count (see above).
  using Entries = std::vector<StoreEntry>;
  static std::expected<SignatureStore, std::string> load(const std::filesystem::path& file,
                                                         Origin origin = Origin::Given, uid_t system_owner = 0);
  // As load, but the file is parsed again only when it changed since it was
  // last parsed here (by the identity sha256_file_remembered uses).
  static std::expected<std::shared_ptr<const SignatureStore>, std::string> load_shared(
      const std::filesystem::path& file, Origin origin = Origin::Given, uid_t system_owner = 0);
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
  // As SignatureStore::load.
  using Entries = std::vector<ProcessEntry>;
  static std::expected<ProcessTable, std::string> load(const std::filesystem::path& file, Origin origin = Origin::Given,
                                                       uid_t system_owner = 0);
  // As SignatureStore::load_shared.
  static std::expected<std::shared_ptr<const ProcessTable>, std::string> load_shared(
      const std::filesystem::path& file, Origin origin = Origin::Given, uid_t system_owner = 0);
  // Adds or replaces the entry for `entry.token`, as SignatureStore::add.
  static std::expected<void, std::string> add(const std::filesystem::path& file, const ProcessEntry& entry);

  const ProcessEntry* find(const AuditToken& token) const;
  const ProcessEntry* find_pid(std::uint32_t pid) const;
  const std::vector<ProcessEntry>& entries() const { return entries_; }

 private:
  std::vector<ProcessEntry> entries_;
};

}  // namespace sorvanel_platform::codesign
