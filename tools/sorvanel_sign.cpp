// sorvanel-sign: files our programs' signatures.
//
//   sorvanel-sign [--store FILE] --identifier ID [--team TEAM] [--vendor] EXECUTABLE
//     signs EXECUTABLE: records its path and SHA-256 with the identifier, the
//     team and the vendor flag in the signature store.
//   sorvanel-sign process [--table FILE] --token HEX --path PATH
//                 [--identifier ID] [--team TEAM] [--vendor] [--invalid]
//     adds a program that does not run here to the simulated process table,
//     under the 32-byte audit token given as 64 hexadecimal digits.
//
// The files default to the settings of the environment (SORVANEL_SIGNATURE_STORE,
// SORVANEL_PROCESS_TABLE), else to the system's in /var/lib/sorvanel, which
// only root can write and the programs trust only while that holds. Exit
// status 0 on success, 1 on failure, 2 for a bad argument.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/signature_store.h"

namespace codesign = sorvanel_platform::codesign;

namespace {

int usage(const char* problem) {
  std::fprintf(stderr,
               "sorvanel-sign: %s\n"
               "usage: sorvanel-sign [--store FILE] --identifier ID [--team TEAM] [--vendor] EXECUTABLE\n"
               "       sorvanel-sign process [--table FILE] --token HEX --path PATH [--identifier ID]\n"
               "                     [--team TEAM] [--vendor] [--invalid]\n",
               problem);
  return 2;
}

struct Options {
  bool process = false;
  std::optional<std::string> file, identifier, team, token, path;
  bool vendor = false;
  bool invalid = false;
  std::vector<std::string> rest;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  int i = 1;
  if (i < argc && std::string_view(argv[i]) == "process") {
    o.process = true;
    ++i;
  }
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--store" || a == "--table") ok = value(o.file);
    else if (a == "--identifier") ok = value(o.identifier);
    else if (a == "--team") ok = value(o.team);
    else if (a == "--token") ok = value(o.token);
    else if (a == "--path") ok = value(o.path);
    else if (a == "--vendor") o.vendor = true;
    else if (a == "--invalid") o.invalid = true;
    else if (a.starts_with("--")) ok = false;
    else o.rest.emplace_back(a);
    if (!ok) return std::nullopt;
  }
  return o;
}

int sign(const Options& o) {
  if (!o.identifier || o.identifier->empty()) return usage("--identifier is required");
  if (o.rest.size() != 1) return usage("name one executable");
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::canonical(o.rest[0], ec);
  if (ec) {
    std::fprintf(stderr, "sorvanel-sign: cannot read %s: %s\n", o.rest[0].c_str(), ec.message().c_str());
    return 1;
  }
  auto digest = codesign::sha256_file(executable);
  if (!digest) {
    std::fprintf(stderr, "sorvanel-sign: %s\n", digest.error().c_str());
    return 1;
  }
  const std::filesystem::path store = o.file ? std::filesystem::path(*o.file)
                                             : codesign::Settings::from_environment().signature_store;
  auto added = codesign::SignatureStore::add(
      store, codesign::StoreEntry{executable.string(), *digest, *o.identifier, o.team, o.vendor});
  if (!added) {
    std::fprintf(stderr, "sorvanel-sign: %s\n", added.error().c_str());
    return 1;
  }
  return 0;
}

int add_process(const Options& o) {
  if (!o.token || !o.path || !o.rest.empty()) return usage("process needs --token and --path");
  auto token = codesign::AuditToken::from_hex(*o.token);
  if (!token) return usage("--token takes 64 hexadecimal digits");
  const std::filesystem::path table = o.file ? std::filesystem::path(*o.file)
                                             : codesign::Settings::from_environment().process_table;
  auto added = codesign::ProcessTable::add(
      table, codesign::ProcessEntry{*token, *o.path, o.identifier, o.team, o.vendor, !o.invalid});
  if (!added) {
    std::fprintf(stderr, "sorvanel-sign: %s\n", added.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) return usage("bad argument");
  return options->process ? add_process(*options) : sign(*options);
}
