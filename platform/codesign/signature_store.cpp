/*
 * Reads and writes the two JSON files behind code identities, the signature store and the process
 * table, and computes file digests. On loading, the origin decides which ownership check applies,
 * then the document must hold the expected list, and then each item becomes an entry or is skipped
 * when it lacks a needed key. Shared loads and remembered digests live in process-wide tables that
 * compare file identities, each table behind its own mutex. Adding an entry rewrites the whole
 * file under a lock and leaves those tables alone; the file's new identity makes the next shared
 * load parse again.
 */
#include "platform/codesign/signature_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace sorvanel_platform::codesign {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts from the system files and lets each variable replace one of them. The origin must change
// together with the path, because it selects the check: a given file that fails is reported as an
// error, while a system file that fails reads as empty.
Settings Settings::from_environment() {
  Settings settings{
      .signature_store = fs::path(kSystemFolder) / "signatures.json",
      .process_table = fs::path(kSystemFolder) / "processes.json",
      .signature_store_origin = Origin::System,
      .process_table_origin = Origin::System,
  };
  auto given = [](const char* name, fs::path& file, Origin& origin) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the system file and its origin stay in force.
    if (value == nullptr || *value == '\0') return;
    file = value;
    origin = Origin::Given;
  };
  given("SORVANEL_SIGNATURE_STORE", settings.signature_store, settings.signature_store_origin);
  given("SORVANEL_PROCESS_TABLE", settings.process_table, settings.process_table_origin);
  return settings;
}

namespace {

// Writes two digits for each byte, the high half first, so 0xa5 becomes "a5".
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xf]);
  }
  return out;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Wraps one OpenSSL digest. A failed setup or update drops the context and later steps then do
// nothing, so a caller can leave errors until finish(), which returns none. After finish() the
// digest is closed and takes no more data.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
  }
  bool ok() const { return ctx_ != nullptr; }
  void update(const void* data, std::size_t n) {
    if (ctx_ && EVP_DigestUpdate(ctx_.get(), data, n) != 1) ctx_.reset();
  }
  std::optional<std::string> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &n) != 1) return std::nullopt;
    return hex(digest, n);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
};

// A missing key, a null and a value of another type all read as none. The nulls that
// optional_json() writes therefore come back as none.
std::optional<std::string> opt_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A value that is not a boolean, such as 1 or "true", gives the fallback and is not converted.
bool opt_bool(const json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A given file: refuses one that another user could have written (see the
// header).
std::expected<bool, std::string> check_trusted(const fs::path& file) {
  // There are three outcomes: true for a file to read, false for one that does not exist, and an
  // error for the rest.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected("Cannot read " + file.string() + ": " + std::strerror(errno));
  }
  const uid_t me = geteuid();
  if (!S_ISREG(st.st_mode)) return std::unexpected(file.string() + " is not a regular file");
  // Either this user or root may own the file. A write bit for group or others refuses it even
  // under the right owner, so mode 0644 passes and 0664 does not.
  if ((st.st_uid != me && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(file.string() + " can be changed by other users: not used");
  }
  struct stat dir {};
  // A bare file name has an empty parent path, which stat cannot look up, so "." takes its place.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  // Whoever can write to the folder can swap the file by renaming, whatever the file's own mode,
  // so the folder's mode counts too. The sticky bit limits such renames to owners.
  if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      (dir.st_mode & S_ISVTX) == 0) {
    return std::unexpected(folder.string() + " can be changed by other users: " + file.string() + " not used");
  }
  return true;
}

// The file to read when the file counts (see the header); none when it
// reads as empty.
std::expected<std::optional<fs::path>, std::string> trusted_source(const fs::path& file, Origin origin,
                                                                   uid_t system_owner) {
  if (origin == Origin::System) {
    // A system file that is absent or fails its check reads as an empty list and not as an error,
    // so lookups find no entry and go on.
    auto real = system_file(file, system_owner);
    if (!real) return std::nullopt;
    return std::optional<fs::path>(std::move(*real));
  }
  auto present = check_trusted(file);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  return std::optional<fs::path>(file);
}

// `source` is the path opened and `file` the one named in messages; they can differ when a system
// file was resolved to its real path.
std::expected<json, std::string> parse_json(const fs::path& file, const fs::path& source, const char* list_key) {
  std::ifstream in(source);
  // A file that failed to open supplies no text, which is not valid JSON either, so it ends in the
  // same error.
  json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(file.string() + " is not readable JSON");
  auto it = doc.find(list_key);
  if (it == doc.end() || !it->is_array()) return std::unexpected(file.string() + " has no list \"" + list_key + "\"");
  return doc;
}

std::expected<json, std::string> read_json(const fs::path& file, const char* list_key, Origin origin,
                                           uid_t system_owner) {
  auto source = trusted_source(file, origin, system_owner);
  if (!source) return std::unexpected(source.error());
  // An absent file becomes a document with an empty list, which lets rewrite() add a first entry
  // with no special case.
  if (!*source) return json{{list_key, json::array()}};
  return parse_json(file, **source, list_key);
}

// A file as it is now: whatever changes its contents changes one of these
// (a rewrite moves a new file in place, an edit in place moves the change
// time on).
struct FileId {
  // Device and inode together name the file itself, so a new file moved over the same path differs
  // here even if its size and times agree.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t change_sec = 0;
  std::int64_t change_nsec = 0;
  std::int64_t modify_sec = 0;
  std::int64_t modify_nsec = 0;
  // The ordering lets an identity serve as a map key in Digests, and the equality decides whether
  // a remembered result still applies.
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// stat follows links, so for a process's /proc exe link this is the identity of the running image.
std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec,
                st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The files parsed last, by the path read and the list they hold; a file
// that changed since is parsed again. A handful of files at most are ever
// read, so the table stays small.
template <typename T>
class ParsedFiles {
 public:
  template <typename Parse>
  std::expected<std::shared_ptr<const T>, std::string> load(const fs::path& file, const char* list_key,
                                                            Origin origin, uid_t system_owner, Parse parse) {
    // The ownership check runs on each call, before the table is consulted. A file whose owner or
    // mode no longer passes is thus not served from an earlier parse.
    auto source = trusted_source(file, origin, system_owner);
    if (!source) return std::unexpected(source.error());
    if (!*source) return empty();
    // Taken before the parse, to be compared again after it. Without an identity the file is still
    // parsed, but its result is neither looked up nor kept.
    const auto id = file_id(**source);
    const std::string key = (*source)->string();
    if (id) {
      // The lock covers the table and not the parsing, so two threads may parse the same file at
      // once; each gets its own result and the last insert stays.
      std::lock_guard guard(mutex_);
      if (auto it = parsed_.find(key); it != parsed_.end() && it->second.id == *id) return it->second.value;
    }
    auto doc = parse_json(file, **source, list_key);
    if (!doc) return std::unexpected(doc.error());
    auto value = std::make_shared<const T>(parse((*doc)[list_key]));
    // Kept only when the file did not change while it was read.
    if (id && file_id(**source) == id) {
      std::lock_guard guard(mutex_);
      // Clearing everything keeps the bound simple. Values already handed out live on through
      // their shared pointers.
      if (parsed_.size() >= kLimit) parsed_.clear();
      parsed_.insert_or_assign(key, Entry{*id, value});
    }
    return value;
  }

 private:
  static constexpr std::size_t kLimit = 16;
  struct Entry {
    FileId id;
    std::shared_ptr<const T> value;
  };
  // One empty value serves all absent files, so they take no place in the table.
  static std::shared_ptr<const T> empty() {
    static const auto none = std::make_shared<const T>();
    return none;
  }
  std::mutex mutex_;
  std::map<std::string, Entry> parsed_;
};

// The digests of the files hashed lately, by file identity.
class Digests {
 public:
  // The key is the file's identity and not its path, so several processes running one program,
  // each with its own /proc link, share a single digest.
  std::expected<std::string, std::string> of(const fs::path& path) {
    const auto id = file_id(path);
    if (id) {
      std::lock_guard guard(mutex_);
      if (auto it = digests_.find(*id); it != digests_.end()) return it->second;
    }
    auto digest = sha256_file(path);
    // A file that changed while it was hashed may give a digest of mixed contents, so that result
    // is returned but not remembered.
    if (digest && id && file_id(path) == id) {
      std::lock_guard guard(mutex_);
      if (digests_.size() >= kLimit) digests_.clear();
      digests_.emplace(*id, *digest);
    }
    return digest;
  }

 private:
  static constexpr std::size_t kLimit = 4096;
  std::mutex mutex_;
  std::map<FileId, std::string> digests_;
};

// Runs `change` on the file's document under an exclusive lock on a lock file
// beside it, then writes the result under a temporary name and moves it over
// the file, so that readers see the old or the new store, never half of one.
template <typename Change>
std::expected<void, std::string> rewrite(const fs::path& file, const char* list_key, Change change) {
  // An error from creating the folder is not reported here; opening the lock file inside a missing
  // folder fails next and reports it.
  std::error_code ec;
  if (!file.parent_path().empty()) fs::create_directories(file.parent_path(), ec);
  const fs::path lock_path = file.string() + ".lock";
  // The lock needs a file of its own because the rename below gives the store a new inode, and a
  // lock held on the old one would no longer keep other writers out.
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return std::unexpected("Failed to lock " + lock_path.string() + ": " + std::strerror(errno));
  struct Unlock {
    // Closing the descriptor releases the lock on each way out, early returns included.
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (::flock(lock, LOCK_EX) != 0) {
    return std::unexpected("Failed to lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  // Must be read under the lock, or an entry that another writer has just added would be lost. A
  // store that is refused or unreadable stops here, before anything is written. The owner argument
  // plays no part for a given file.
  auto doc = read_json(file, list_key, Origin::Given, 0);
  if (!doc) return std::unexpected(doc.error());
  change((*doc)[list_key]);
  const fs::path temp = file.string() + ".new";
  {
    // The stream has a block of its own so that it is flushed and closed before the rename.
    std::ofstream out(temp, std::ios::trunc);
    out << doc->dump(2) << "\n";
    if (!out) return std::unexpected("Failed to write " + temp.string());
  }
  ::chmod(temp.c_str(), 0644);
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    return std::unexpected("Failed to replace " + file.string() + ": " + std::strerror(errno));
  }
  return {};
}

// Items without the key are kept, since none differs from any text. Run before the push in add(),
// this makes adding an entry replace the old one with the same key.
void drop_where(json& list, const char* key, const std::string& value) {
  json kept = json::array();
  for (json& item : list) {
    if (opt_string(item, key) != value) kept.push_back(std::move(item));
  }
  list = std::move(kept);
}

json optional_json(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// A system file: its real path when no one but root (or `owner`) could have
// written it, that is when it and every folder above it belong to them and
// no one else can write them. A folder with the sticky bit (such as /tmp)
// lets others add entries of their own, but not rename or remove ours.
std::optional<fs::path> system_file(const fs::path& file, uid_t owner) {
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);  // the chain checked is the one read
  if (ec) return std::nullopt;
  auto owned = [owner](const struct stat& st) { return st.st_uid == 0 || st.st_uid == owner; };
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !owned(st) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  // Climbs from the file's folder to the root: for /a/b/c.json it checks /a/b, /a and then /. The
  // end test comes after the checks so that the root is covered too, and it is needed because the
  // root's parent is the root itself.
  for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned(st)) return std::nullopt;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return std::nullopt;
    if (folder == folder.root_path()) return real;
  }
}

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Cannot read " + path.string() + ": " + std::strerror(errno));
  Sha256 digest;
  char buffer[1 << 16];
  // The last read usually falls short and sets the failed state with its bytes still in the
  // buffer, so each pass hashes gcount() bytes: 70000 bytes arrive as 65536 and then 4464.
  while (in) {
    in.read(buffer, sizeof buffer);
    digest.update(buffer, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets the eof and fail bits but not the bad bit, which marks a real read
  // error.
  if (in.bad()) return std::unexpected("Cannot read " + path.string());
  auto out = digest.finish();
  if (!out) return std::unexpected("SHA-256 failed for " + path.string());
  return *out;
}

namespace {

// Path, digest and identifier are all required. An item lacking one is skipped and the rest of the
// list still loads; an absent vendor flag reads as false.
SignatureStore::Entries store_entries(const json& list) {
  SignatureStore::Entries entries;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    auto path = opt_string(item, "path");
    auto sha = opt_string(item, "sha256");
    auto identifier = opt_string(item, "identifier");
    if (!path || !sha || !identifier) continue;
    entries.push_back(StoreEntry{*path, *sha, *identifier, opt_string(item, "team"), opt_bool(item, "vendor", false)});
  }
  return entries;
}

// Only a readable token and a path are required. A missing identifier is kept as none, and
// CodeSigning::guest_for_token then reports the entry as not valid, although `valid` defaults to
// true here.
ProcessTable::Entries table_entries(const json& list) {
  ProcessTable::Entries entries;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    auto token_text = opt_string(item, "audit_token");
    auto token = token_text ? AuditToken::from_hex(*token_text) : std::nullopt;
    auto path = opt_string(item, "path");
    if (!token || !path) continue;
    entries.push_back(ProcessEntry{*token, *path, opt_string(item, "identifier"), opt_string(item, "team"),
                                   opt_bool(item, "vendor", false), opt_bool(item, "valid", true)});
  }
  return entries;
}

ParsedFiles<SignatureStore>& parsed_stores() {
  static auto* const files = new ParsedFiles<SignatureStore>;  // never destroyed: used until the process ends
  return *files;
}

ParsedFiles<ProcessTable>& parsed_tables() {
  static auto* const files = new ParsedFiles<ProcessTable>;
  return *files;
}

}  // namespace

std::expected<std::string, std::string> sha256_file_remembered(const fs::path& path) {
  // Created on first use and never freed, so calls made while the process is ending still find it.
  static auto* const digests = new Digests;
  return digests->of(path);
}

// Parses on each call and returns a store of the caller's own, where load_shared() hands out one
// immutable store to many callers.
std::expected<SignatureStore, std::string> SignatureStore::load(const fs::path& file, Origin origin,
                                                               uid_t system_owner) {
  auto doc = read_json(file, "entries", origin, system_owner);
  if (!doc) return std::unexpected(doc.error());
  SignatureStore store;
  store.entries_ = store_entries((*doc)["entries"]);
  return store;
}

std::expected<std::shared_ptr<const SignatureStore>, std::string> SignatureStore::load_shared(const fs::path& file,
                                                                                            Origin origin,
                                                                                            uid_t system_owner) {
  // The lambda runs only when the file has no parsed result under its present identity.
  return parsed_stores().load(file, "entries", origin, system_owner, [](const json& list) {
    SignatureStore store;
    store.entries_ = store_entries(list);
    return store;
  });
}

// The path acts as the key: an entry for a path already listed replaces the old one and moves to
// the end of the list.
std::expected<void, std::string> SignatureStore::add(const fs::path& file, const StoreEntry& entry) {
  return rewrite(file, "entries", [&](json& list) {
    drop_where(list, "path", entry.path);
    list.push_back(json{{"path", entry.path},
                        {"sha256", entry.sha256},
                        {"identifier", entry.identifier},
                        {"team", optional_json(entry.team)},
                        {"vendor", entry.vendor}});
  });
}

// The pointer leads into entries_, so it is good only while this store lives. A caller of
// load_shared() must keep the shared pointer for as long as it uses the entry.
const StoreEntry* SignatureStore::find(const std::string& path) const {
  for (const StoreEntry& e : entries_) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

std::expected<ProcessTable, std::string> ProcessTable::load(const fs::path& file, Origin origin,
                                                           uid_t system_owner) {
  auto doc = read_json(file, "processes", origin, system_owner);
  if (!doc) return std::unexpected(doc.error());
  ProcessTable table;
  table.entries_ = table_entries((*doc)["processes"]);
  return table;
}

std::expected<std::shared_ptr<const ProcessTable>, std::string> ProcessTable::load_shared(const fs::path& file,
                                                                                        Origin origin,
                                                                                        uid_t system_owner) {
  return parsed_tables().load(file, "processes", origin, system_owner, [](const json& list) {
    ProcessTable table;
    table.entries_ = table_entries(list);
    return table;
  });
}

// Keyed by the whole token and not by the pid, so entries for successive processes with the same
// pid stand side by side.
std::expected<void, std::string> ProcessTable::add(const fs::path& file, const ProcessEntry& entry) {
  const std::string token = entry.token.hex();
  return rewrite(file, "processes", [&](json& list) {
    drop_where(list, "audit_token", token);
    list.push_back(json{{"audit_token", token},
                        {"path", entry.path},
                        {"identifier", optional_json(entry.identifier)},
                        {"team", optional_json(entry.team)},
                        {"vendor", entry.vendor},
                        {"valid", entry.valid}});
  });
}

// All eight words must agree, so a token from an earlier process with the same pid does not match
// a later one's entry.
const ProcessEntry* ProcessTable::find(const AuditToken& token) const {
  for (const ProcessEntry& e : entries_) {
    if (e.token == token) return &e;
  }
  return nullptr;
}

// Several entries may carry the same pid from different process instances; the first in file order
// is returned. The pointer is bound to this table's lifetime, as in find().
const ProcessEntry* ProcessTable::find_pid(std::uint32_t pid) const {
  for (const ProcessEntry& e : entries_) {
    if (e.token.pid() == pid) return &e;
  }
  return nullptr;
}

}  // namespace sorvanel_platform::codesign
