/*
 * Words and routes log lines: a Logger adds its subsystem and category to a message and passes the
 * line straight to its sink, on the caller's thread. The two sinks here send it to standard error
 * or to syslog, each mapping the level its own way. Each sink is created on first request and
 * shared from then on.
 */
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/log/log.h"

namespace sorvanel_platform::log {

std::string_view to_word(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Default: return "default";
    case Level::Error: return "error";
    case Level::Fault: return "fault";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "default";
}

namespace {

class StderrSink final : public Sink {
 public:
  void write(const Line& line) override {
    std::string text = line.subsystem + ":" + line.category + " " + std::string(to_word(line.level)) +
                       ": " + line.message + "\n";
    // One write per line, so that lines of several threads never mix.
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      // A failed write drops the rest of the line, as write() has no way to report it.
      if (n <= 0) return;
      // After a short write only the remainder is sent: 10 bytes taken out of 30 leave 20 for the
      // next turn.
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

int priority(Level level) {
  switch (level) {
    case Level::Debug: return LOG_DEBUG;
    case Level::Info: return LOG_INFO;
    case Level::Default: return LOG_NOTICE;
    case Level::Error: return LOG_ERR;
    case Level::Fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

class SyslogSink final : public Sink {
 public:
  explicit SyslogSink(const std::string& subsystem) : identity_(subsystem) {
    // Uses the member's characters, since the argument may be gone when a later syslog call reads
    // them.
    openlog(identity_.c_str(), LOG_PID, LOG_USER);
  }
  void write(const Line& line) override {
    // The message is an argument and not the format, so a percent sign in it is printed as it
    // stands.
    syslog(priority(line.level), "%s: %s", line.category.c_str(), line.message.c_str());
  }

 private:
  std::string identity_;  // openlog keeps the pointer
};

}  // namespace

std::shared_ptr<Sink> stderr_sink() {
  static const std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
  return sink;
}

std::shared_ptr<Sink> syslog_sink(const std::string& subsystem) {
  // The syslog identity belongs to the whole process, so the first caller's subsystem stays; a
  // later call with another name gets the same sink.
  static std::mutex mutex;
  static std::shared_ptr<Sink> sink;
  std::lock_guard guard(mutex);
  if (!sink) sink = std::make_shared<SyslogSink>(subsystem);
  return sink;
}

std::shared_ptr<Sink> default_sink(const std::string& subsystem) {
  const char* choice = std::getenv("SORVANEL_LOG");
  if (choice != nullptr && std::string_view(choice) == "syslog") return syslog_sink(subsystem);
  return stderr_sink();
}

Logger::Logger(std::string subsystem, std::string category, std::shared_ptr<Sink> sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(std::move(sink)) {}

void Logger::write(Level level, std::string message) const {
  sink_->write(Line{level, subsystem_, category_, std::move(message)});
}

}  // namespace sorvanel_platform::log
