// Code identity and signing information: what the system's code-signing
// service tells about a running program (from its audit token) or a program
// file (from its path).
//
// Signatures come from a signature store of ours (signature_store.h): a file
// that maps an executable's path to the SHA-256 of the file as it was signed,
// its signing identifier, its team and the vendor flag. A file that is not in
// the store is unsigned; a file whose contents no longer hash to its entry
// still shows the entry's identifier and team but is not valid. Tokens of
// programs that do not run here (recorded scenarios) resolve through the
// simulated process table, which gives their path and signing information.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/codesign/audit_token.h"
#include "platform/codesign/requirement.h"
#include "platform/codesign/signature_store.h"

namespace sorvanel_platform::codesign {

struct SigningInformation {
  std::optional<std::string> main_executable;
  std::optional<std::string> identifier;
  std::optional<std::string> team_identifier;
  // Signed by the system vendor itself.
  bool vendor = false;

  friend bool operator==(const SigningInformation&, const SigningInformation&) = default;
};

// One program, running (from a token) or on disk (from a path).
struct Code {
  std::string path;
  SigningInformation info;
  // The signature is present and the executable still matches it.
  bool valid = false;
};

// Looks at the store and the table named by its settings on every call, so
// that entries added while a program runs count at once; a file is parsed
// again only when it changed, and an executable hashed again only when it
// changed (by device, inode, size and change time). Safe to use from any
// thread.
class CodeSigning {
 public:
  explicit CodeSigning(Settings settings);

  // The code of the process a token names: the running process with that
  // pid and start time when there is one, else the process table's entry.
  std::expected<Code, std::string> guest_for_token(const AuditToken& token) const;
  // The code of the running process with that pid (from /proc only).
  std::expected<Code, std::string> guest_for_pid(pid_t pid) const;
  // The code of the executable at `path`.
  std::expected<Code, std::string> static_code_for_path(const std::string& path) const;

  // The path of a running process's executable (its /proc link, or the
  // process table's entry for the pid), like proc_pidpath.
  std::optional<std::string> process_path(pid_t pid) const;

  // Valid and, when one is given, meeting the requirement.
  static bool check_validity(const Code& code, const Requirement* requirement = nullptr);

  const Settings& settings() const { return settings_; }

 private:
  // The code of the executable known as `path`, hashing `image` (the file
  // itself, or the running image of a process).
  std::expected<Code, std::string> code_for_file(const std::string& path,
                                                 const std::filesystem::path& image) const;

  Settings settings_;
};

}  // namespace sorvanel_platform::codesign
