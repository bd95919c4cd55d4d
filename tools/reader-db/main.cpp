// sorvanel-reader-db [--small] FILE: makes the busy machine's traffic
// database (or the small one) at FILE, which must not exist.
#include <cstdio>
#include <string_view>

#include "tools/reader-db/reader_db.h"

int main(int argc, char** argv) {
  namespace rdb = sorvanel_tools::reader_db;
  rdb::Scale scale = rdb::Scale::busy();
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--small") {
      scale = rdb::Scale::small();
    } else if (!file && !arg.starts_with("-")) {
      file = argv[i];
    } else {
      file = nullptr;
      break;
    }
  }
  if (!file) {
    std::fprintf(stderr, "usage: sorvanel-reader-db [--small] FILE\n");
    return 2;
  }
  if (auto r = rdb::make(file, scale); !r) {
    std::fprintf(stderr, "sorvanel-reader-db: %s\n", r.error().message.c_str());
    return 1;
  }
  return 0;
}
