// Makes releases for the updater: a signing key, a bundle's archive, and the
// feed item that names and signs an archive.
//
//   sorvanel-release keygen PRIVATE_KEY            writes the key (PEM), prints
//                                                  the public key for the
//                                                  bundle's "UpdatePublicKey"
//   sorvanel-release pack BUNDLE ARCHIVE           a .tar.gz of the bundle folder
//   sorvanel-release item --key PRIVATE_KEY --archive ARCHIVE --build BUILD
//       --version VERSION --url URL [--minimum-system-version V] FEED
//                                                  adds the signed item to FEED
//                                                  (made when missing; an item
//                                                  of the same build is replaced)
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int fail(const std::string& text) {
  std::fprintf(stderr, "sorvanel-release: %s\n", text.c_str());
  return 1;
}

// An empty file gives an empty string with ok true, so callers must test ok, not the data, to
// notice a failure. After a read error the string may hold only the first part of the file.
std::string read_all(const fs::path& file, bool& ok) {
  std::string data;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  ok = in != nullptr;
  if (!ok) return data;
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) data.append(chunk, n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  ok = std::ferror(in.get()) == 0;
  return data;
}

std::string base64(const unsigned char* data, std::size_t size) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 32-byte key needs 4 * 11 + 1 = 45; the call returns 44, and the
  // resize drops the NUL.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int keygen(const fs::path& file) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          EVP_PKEY_free);
  if (!key) return fail("cannot make a key");
  // A key file created here gets mode 0600 from the start. The mask belongs to the whole process,
  // so it is put back as soon as the file is open.
  const mode_t old = ::umask(077);
  std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "w"), std::fclose);
  ::umask(old);
  // No cipher is given, so the PEM holds the key unencrypted and item can load it without a
  // passphrase.
  if (!out || !PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    return fail("cannot write " + file.string());
  }
  unsigned char pub[32];
  std::size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1) return fail("cannot read the public key");
  std::printf("%s\n", base64(pub, len).c_str());
  return 0;
}

int pack(const fs::path& bundle, const fs::path& archive_file) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), archive_file.c_str()) != ARCHIVE_OK) {
    return fail("cannot write " + archive_file.string());
  }
  std::vector<fs::path> paths{bundle};
  std::error_code ec;
  // increment(ec) reports a failure through ec instead of throwing; the check after the loop then
  // stops the pack. A folder is listed before what it holds, so its entry also comes first in the
  // archive.
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path());
  }
  if (ec) return fail("cannot read " + bundle.string() + ": " + ec.message());
  for (const fs::path& p : paths) {
    struct stat st {};
    // lstat describes a symbolic link itself, not its target, so links reach their own branch
    // below.
    if (::lstat(p.c_str(), &st) != 0) return fail("cannot read " + p.string());
    // Names begin with the bundle's own folder: for the bundle out/App, the file out/App/bin/run
    // is stored as App/bin/run.
    const std::string name = (bundle.filename() / fs::relative(p, bundle)).lexically_normal().string();
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    // The mask keeps the permission, setuid, setgid and sticky bits; the file type is set
    // separately below.
    archive_entry_set_perm(e.get(), st.st_mode & 07777);
    archive_entry_set_mtime(e.get(), st.st_mtime, 0);
    std::string data;
    if (S_ISDIR(st.st_mode)) {
      archive_entry_set_filetype(e.get(), AE_IFDIR);
    } else if (S_ISLNK(st.st_mode)) {
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_symlink(e.get(), fs::read_symlink(p).c_str());
    } else if (S_ISREG(st.st_mode)) {
      bool ok = false;
      data = read_all(p, ok);
      if (!ok) return fail("cannot read " + p.string());
      archive_entry_set_filetype(e.get(), AE_IFREG);
      // The tar header carries the size, so it must be known before the header is written. Taking
      // it from the bytes just read, not from lstat, keeps header and body in step if the file
      // changes meanwhile.
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    } else {
      // Sockets, pipes and devices get no entry.
      continue;
    }
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return fail(archive_error_string(a.get()));
    if (!data.empty() && archive_write_data(a.get(), data.data(), data.size()) < 0) {
      return fail(archive_error_string(a.get()));
    }
  }
  // Closing writes the end of the archive and flushes the gzip stream, so a full disk may show
  // only here.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail("cannot finish " + archive_file.string());
  return 0;
}

// The feed is written only after the key, the archive, the signature and the old feed have all
// passed, so an earlier failure leaves it as it was.
int item(const std::map<std::string, std::string>& opts, const fs::path& feed_file) {
  for (const char* need : {"--key", "--archive", "--build", "--version", "--url"}) {
    if (!opts.contains(need)) return fail(std::string("item needs ") + need);
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> kf(std::fopen(opts.at("--key").c_str(), "r"), std::fclose);
  if (!kf) return fail("cannot read " + opts.at("--key"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(kf.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  if (!key) return fail(opts.at("--key") + " holds no private key");
  bool ok = false;
  const std::string data = read_all(opts.at("--archive"), ok);
  if (!ok) return fail("cannot read " + opts.at("--archive"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t sig_len = sizeof sig;
  // Ed25519 takes no separate digest, hence the null one, and signs in a single call, which is why
  // the whole archive is in memory.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sig_len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return fail("cannot sign " + opts.at("--archive"));
  }
  nlohmann::ordered_json feed = nlohmann::ordered_json::object();
  if (fs::exists(feed_file)) {
    std::ifstream in(feed_file);
    // With exceptions off, malformed JSON yields a discarded value, which is no object, so the
    // check below stops before the file is overwritten.
    feed = nlohmann::ordered_json::parse(in, nullptr, false);
    if (!feed.is_object()) return fail(feed_file.string() + " is not a feed");
  }
  // Other top-level keys of the feed survive the rewrite.
  if (!feed.contains("items") || !feed["items"].is_array()) feed["items"] = nlohmann::ordered_json::array();
  nlohmann::ordered_json entry{{"build", opts.at("--build")},
                               {"version", opts.at("--version")},
                               {"url", opts.at("--url")},
                               {"length", data.size()},
                               {"signature", base64(sig, sig_len)}};
  if (const auto m = opts.find("--minimum-system-version"); m != opts.end()) entry["minimum_system_version"] = m->second;
  auto& items = feed["items"];
  for (auto it = items.begin(); it != items.end();) {
    // erase already returns the following element, so only a kept item advances the iterator.
    // Builds compare as text: "7" and "07" are different items.
    it = (it->is_object() && it->value("build", "") == opts.at("--build")) ? items.erase(it) : it + 1;
  }
  // The new item goes last, even when it replaces one from the middle.
  items.push_back(entry);
  std::ofstream(feed_file, std::ios::trunc) << feed.dump(2) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
  if (args.size() == 3 && args[0] == "pack") return pack(args[1], args[2]);
  // The command, the option pairs and FEED make an even count: the five required options give 1 +
  // 10 + 1 = 12.
  if (!args.empty() && args[0] == "item" && args.size() % 2 == 0) {
    std::map<std::string, std::string> opts;
    // The bound leaves FEED, the last argument, out of the pairs. A repeated option keeps its last
    // value.
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) opts[args[i]] = args[i + 1];
    return item(opts, args.back());
  }
  std::fprintf(stderr,
               "usage: sorvanel-release keygen PRIVATE_KEY\n"
               "       sorvanel-release pack BUNDLE ARCHIVE\n"
               "       sorvanel-release item --key K --archive A --build B --version V --url U "
               "[--minimum-system-version M] FEED\n");
  return 2;
}
