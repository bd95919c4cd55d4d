// A sink that keeps every line, for tests that check what was logged.
#pragma once

#include <mutex>
#include <vector>

#include "platform/log/log.h"

namespace sorvanel_platform::log {

class CaptureSink final : public Sink {
 public:
  void write(const Line& line) override {
    std::lock_guard guard(mutex_);
    lines_.push_back(line);
  }
  std::vector<Line> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const Line& l : lines_) out.push_back(l.message);
    return out;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace sorvanel_platform::log
