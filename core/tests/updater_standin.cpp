// Stands in for the updater: writes what it was started with (its
// arguments, where its standard streams lead, its process and group ids)
// to the file named by SORVANEL_STANDIN_RECORD.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char**) {
  const char* record = std::getenv("SORVANEL_STANDIN_RECORD");
  if (!record) return 2;
  const std::string tmp = std::string(record) + "." + std::to_string(getpid());
  {
    std::ofstream out(tmp);
    out << "argc " << argc << "\n";
    for (int fd = 0; fd <= 2; ++fd) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
      out << "fd" << fd << " " << (ec ? "closed" : target.string()) << "\n";
    }
    out << "pid " << getpid() << "\n";
    out << "pgid " << getpgrp() << "\n";
  }
  std::filesystem::rename(tmp, record);
  return 0;
}
