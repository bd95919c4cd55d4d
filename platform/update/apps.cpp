/*
 * Finds the running copies of a program through /proc and keeps settings in one JSON file per
 * suite. Both process lookups rest on the same test of a process's exe link. Defaults keeps no
 * values in memory: a lookup reads the file afresh, and a change rewrites it whole.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/update/update.h"

namespace sorvanel_platform::update {

namespace {

namespace fs = std::filesystem;

// Compares the paths as text, so `executable` must be spelled as the kernel reports it, with no
// symbolic links in it. A process whose link cannot be read counts as no instance.
bool is_instance(const fs::path& proc, const fs::path& executable) {
  std::error_code ec;
  const auto exe = fs::read_symlink(proc / "exe", ec);
  return !ec && exe == executable;
}

}  // namespace

std::vector<int> running_instances(const fs::path& executable) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
    if (is_instance(entry.path(), executable)) pids.push_back(std::atoi(name.c_str()));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> frontmost_identifier(const fs::path& focus_file, const fs::path& executable,
                                                const std::string& identifier) {
  std::ifstream in(focus_file);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  // The number in the file may be stale or reused by another program, so the process is checked
  // first.
  if (!is_instance(fs::path("/proc") / std::to_string(pid), executable)) return std::nullopt;
  return identifier;
}

Defaults::Defaults(std::string suite) {
  fs::path home;
  if (const char* h = std::getenv("HOME"); h && *h) home = h;
  file_ = home / "Library/Preferences" / (suite + ".json");
}

namespace {

nlohmann::json load(const fs::path& file) {
  std::ifstream in(file);
  // With exceptions off, a missing or damaged file gives a discarded value, which becomes an empty
  // object below.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

void save(const fs::path& file, const nlohmann::json& j) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Written beside the file and closed before the rename, so a reader meets the old file or the
  // new one.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump(2) << "\n";
    if (!out) return;
  }
  fs::rename(tmp, file, ec);
}

}  // namespace

std::optional<bool> Defaults::boolean(const std::string& key) const {
  const auto j = load(file_);
  const auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> Defaults::text(const std::string& key) const {
  const auto j = load(file_);
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void Defaults::set(const std::string& key, bool value) {
  auto j = load(file_);
  j[key] = value;
  save(file_, j);
}

void Defaults::remove(const std::string& key) {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  auto j = load(file_);
  if (j.erase(key) > 0) save(file_, j);
}

}  // namespace sorvanel_platform::update
