// Log lines with a subsystem and a category, as the extension writes them.
// A Logger formats nothing itself: callers hand it finished text. The sink
// decides where lines go: standard error or syslog in a program, a
// CaptureSink (fake_sink.h) in tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace sorvanel_platform::log {

enum class Level { Debug, Info, Default, Error, Fault };

std::string_view to_word(Level level);

struct Line {
  Level level = Level::Default;
  std::string subsystem;
  std::string category;
  std::string message;

  friend bool operator==(const Line&, const Line&) = default;
};

// Where lines go. Sinks may be called from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Line& line) = 0;
};

// One line per write on standard error:
// "<subsystem>:<category> <level>: <message>".
std::shared_ptr<Sink> stderr_sink();
// syslog(3) with the subsystem as identity and the level mapped to a priority.
std::shared_ptr<Sink> syslog_sink(const std::string& subsystem);
// The sink a program uses: syslog when the environment variable SORVANEL_LOG
// is "syslog", standard error otherwise.
std::shared_ptr<Sink> default_sink(const std::string& subsystem);

class Logger {
 public:
  Logger(std::string subsystem, std::string category, std::shared_ptr<Sink> sink);

  void write(Level level, std::string message) const;
  void debug(std::string message) const { write(Level::Debug, std::move(message)); }
  void info(std::string message) const { write(Level::Info, std::move(message)); }
  void error(std::string message) const { write(Level::Error, std::move(message)); }
  void fault(std::string message) const { write(Level::Fault, std::move(message)); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace sorvanel_platform::log
