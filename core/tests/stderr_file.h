// Standard error sent to a file while the object lives, for lines that
// threads of their own write: the test waits until a line shows up.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/tests/temp_dir.h"

namespace sorvanel_core::testing {

class StderrFile {
 public:
  StderrFile() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  // What was written so far, once it holds `count` whole lines or after
  // `limit`, whichever comes first.
  std::string wait_for_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      std::fflush(stderr);
      std::ifstream in(path_);
      std::stringstream text;
      text << in.rdbuf();
      std::string got = text.str();
      const auto lines = static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
      if (lines >= count || std::chrono::steady_clock::now() >= deadline) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "stderr";
  int saved_ = -1;
};

}  // namespace sorvanel_core::testing
