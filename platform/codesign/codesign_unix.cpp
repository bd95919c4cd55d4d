/*
 * Answers which program a process or path is and whose signature it carries. Live processes and
 * files are matched by path against the signature store and then hashed, while a token whose
 * process no longer runs is looked up in the process table. Both files are asked for again on each
 * call, so a changed one is picked up without a restart. An error means the question could not be
 * answered; an unsigned program is a normal answer without an identifier.
 */
#include <unistd.h>

#include <array>
#include <system_error>

#include "platform/codesign/signing.h"

namespace sorvanel_platform::codesign {

namespace fs = std::filesystem;

namespace {

fs::path exe_link(pid_t pid) { return fs::path("/proc") / std::to_string(pid) / "exe"; }

// The executable a running process was started from. The link names a file
// that has since been removed or replaced with a " (deleted)" suffix; the
// path it ran from is what its signature is filed under.
std::optional<std::string> running_executable(pid_t pid) {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink(exe_link(pid).c_str(), buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::nullopt;
  // readlink does not terminate its text, so the length it returned sets the string's end.
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace

CodeSigning::CodeSigning(Settings settings) : settings_(std::move(settings)) {}

// `path` is the name looked up in the store and `image` the file whose bytes are hashed. They
// differ for a running process, whose image is its /proc link.
std::expected<Code, std::string> CodeSigning::code_for_file(const std::string& path, const fs::path& image) const {
  auto store = SignatureStore::load_shared(settings_.signature_store, settings_.signature_store_origin, settings_.system_owner);
  if (!store) return std::unexpected(store.error());
  Code code;
  code.path = path;
  code.info.main_executable = path;
  // The lookup comes before the hashing, so a program without an entry costs no digest.
  const StoreEntry* entry = (*store)->find(path);
  if (entry == nullptr) return code;  // unsigned
  auto digest = sha256_file_remembered(image);
  if (!digest) return std::unexpected(digest.error());
  code.info.identifier = entry->identifier;
  code.info.team_identifier = entry->team;
  code.info.vendor = entry->vendor;
  // On a mismatch the recorded identity is still returned, with `valid` false, so the identity
  // means nothing until `valid` has been looked at too.
  code.valid = *digest == entry->sha256;
  return code;
}

std::expected<Code, std::string> CodeSigning::guest_for_pid(pid_t pid) const {
  auto path = running_executable(pid);
  if (!path) return std::unexpected("No executable for process " + std::to_string(pid));
  // The running image, not the file now at the path: a program replaced on
  // disk after it started is judged by what runs.
  return code_for_file(*path, exe_link(pid));
}

std::expected<Code, std::string> CodeSigning::guest_for_token(const AuditToken& token) const {
  const auto pid = static_cast<pid_t>(token.pid());
  // The pid alone does not settle it: the start time in the pid version must match as well, or a
  // later process with the same pid would be described instead.
  if (auto live = token_for_process(pid); live && live->pid_version() == token.pid_version()) {
    return guest_for_pid(pid);
  }
  auto table = ProcessTable::load_shared(settings_.process_table, settings_.process_table_origin, settings_.system_owner);
  if (!table) return std::unexpected(table.error());
  const ProcessEntry* entry = (*table)->find(token);
  if (entry == nullptr) return std::unexpected("No process for the audit token of pid " + std::to_string(pid));
  // An entry without an identifier comes out as not valid, whatever its own flag says.
  return Code{.path = entry->path,
              .info = SigningInformation{.main_executable = entry->path,
                                         .identifier = entry->identifier,
                                         .team_identifier = entry->team,
                                         .vendor = entry->vendor},
              .valid = entry->valid && entry->identifier.has_value()};
}

std::expected<Code, std::string> CodeSigning::static_code_for_path(const std::string& path) const {
  std::error_code ec;
  // Store paths are matched by exact text, so links and relative parts are resolved before the
  // lookup.
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected("Cannot read " + path + ": " + ec.message());
  return code_for_file(resolved.string(), resolved);
}

std::optional<std::string> CodeSigning::process_path(pid_t pid) const {
  if (auto path = running_executable(pid)) return path;
  auto table = ProcessTable::load_shared(settings_.process_table, settings_.process_table_origin, settings_.system_owner);
  if (!table) return std::nullopt;
  const ProcessEntry* entry = (*table)->find_pid(static_cast<std::uint32_t>(pid));
  if (entry == nullptr) return std::nullopt;
  return entry->path;
}

// A null requirement asks only for a valid signature. With a requirement, both must hold, so a
// recorded identity whose digest did not match is refused.
bool CodeSigning::check_validity(const Code& code, const Requirement* requirement) {
  return code.valid && (requirement == nullptr || requirement->satisfied_by(code.info));
}

}  // namespace sorvanel_platform::codesign
