// How much of a file the process maps, from /proc/self/smaps.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace sorvanel_core::testing {

struct Mappings {
  // How many mappings of the file there are; -1 when smaps cannot be read.
  int count = 0;
  // Their resident kB, a page counted once per mapping that holds it.
  long resident_kb = 0;
};

inline Mappings mappings_of(const std::filesystem::path& path) {
  Mappings out;
  FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return {.count = -1};
  bool in_file = false;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long from = 0;
    unsigned long to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
      std::string_view text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
      in_file = text.ends_with(path.string());
      if (in_file) ++out.count;
      continue;
    }
    long kb = 0;
    if (in_file && std::sscanf(line, "Rss: %ld kB", &kb) == 1) out.resident_kb += kb;
  }
  std::fclose(f);
  return out;
}

}  // namespace sorvanel_core::testing
