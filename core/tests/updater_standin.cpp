// Stands in for the updater: writes what it was started with (its
// arguments, where its standard streams lead, its process and group ids)
// to the file named by SORVANEL_STANDIN_RECORD, and, when
// SORVANEL_STANDIN_PLAN names a file, takes that file's first line as what
// this run does and removes it: an exit code, "hang" (sleeps until it is
// killed) or "signal" (ends by SIGKILL). Without a plan it exits with 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string next_step(const char* plan) {
  std::ifstream in(plan);
  std::string first, line;
  std::ostringstream rest;
  std::getline(in, first);
  while (std::getline(in, line)) rest << line << "\n";
  in.close();
  std::ofstream(plan, std::ios::trunc) << rest.str();
  return first;
}

}  // namespace

int main(int argc, char**) {
  const char* record = std::getenv("SORVANEL_STANDIN_RECORD");
  const char* plan = std::getenv("SORVANEL_STANDIN_PLAN");
  if (!record && !plan) return 2;
  if (record) {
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
  }
  if (!plan) return 0;
  const std::string step = next_step(plan);
  if (step == "hang") {
    while (true) pause();
  }
  if (step == "signal") raise(SIGKILL);
  return step.empty() ? 0 : std::atoi(step.c_str());
}
