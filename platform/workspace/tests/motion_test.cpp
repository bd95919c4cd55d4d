// The desktop's reduce-motion setting: the override, what `gsettings`
// prints, and the real program reading a schema folder the test makes
// (a desktop that turned animations off, one that did not, and one
// without the schema).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/workspace/motion.h"

namespace sorvanel_platform::workspace {
namespace {

namespace fs = std::filesystem;

// Sets or clears one environment variable for a test, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ReduceMotion, WhatTheProgramPrintedAndTheOverride) {
  struct Printed {
    const char* text;
    bool reduce;
  };
  for (const Printed& p : {Printed{"false\n", true}, {"false", true}, {"true\n", false}, {"", false},
                           {"No such schema \u201corg.gnome.desktop.interface\u201d\n", false}, {"falsehood\n", false}}) {
    EXPECT_EQ(reduce_motion_of(p.text), p.reduce) << p.text;
  }

  struct Override {
    std::optional<std::string> value;
    std::optional<bool> forced;
  };
  for (const Override& o : {Override{std::nullopt, std::nullopt},
                            {"", std::nullopt},
                            {"1", true},
                            {"yes", true},
                            {"0", false},
                            {"false", false},
                            {"off", false}}) {
    const ScopedEnv env("SORVANEL_REDUCE_MOTION", o.value);
    EXPECT_EQ(reduce_motion_override(), o.forced) << o.value.value_or("(unset)");
  }
  EXPECT_EQ(animations_command(),
            (std::vector<std::string>{"gsettings", "get", "org.gnome.desktop.interface", "enable-animations"}));
}

class DesktopSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("sorvanel-motion-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A data folder whose compiled schemas hold the interface schema with
  // `animations` as the key's value, or no schema at all.
  fs::path data_folder(std::optional<bool> animations) {
    const fs::path data = folder_ / (animations ? (*animations ? "on" : "off") : "none");
    const fs::path schemas = data / "glib-2.0" / "schemas";
    fs::create_directories(schemas);
    if (!animations) return data;
    std::ofstream(schemas / "org.gnome.desktop.interface.gschema.xml")
        << "<schemalist><schema id=\"org.gnome.desktop.interface\" path=\"/org/gnome/desktop/interface/\">"
        << "<key name=\"enable-animations\" type=\"b\"><default>" << (*animations ? "true" : "false")
        << "</default></key></schema></schemalist>\n";
    testing::ChildProcess compile("/usr/bin/glib-compile-schemas", {schemas.string()}, {});
    EXPECT_EQ(compile.wait(), 0);
    return data;
  }
  fs::path folder_;
};

TEST_F(DesktopSetting, IsReadFromTheInterfaceSchemaAndAbsentMeansFull) {
  const ScopedEnv no_override("SORVANEL_REDUCE_MOTION", std::nullopt);
  const ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  const ScopedEnv no_extra("GSETTINGS_SCHEMA_DIR", std::nullopt);
  struct Desktop {
    std::optional<bool> animations;
    bool reduce;
  };
  for (const Desktop& d : {Desktop{false, true}, {true, false}, {std::nullopt, false}}) {
    const ScopedEnv data("XDG_DATA_DIRS", data_folder(d.animations).string());
    EXPECT_EQ(reduce_motion(), d.reduce) << (d.animations ? (*d.animations ? "on" : "off") : "no schema");
  }
  {
    // The override wins over the desktop.
    const ScopedEnv data("XDG_DATA_DIRS", data_folder(false).string());
    const ScopedEnv forced("SORVANEL_REDUCE_MOTION", "0");
    EXPECT_FALSE(reduce_motion());
  }
  // Without the program there is no desktop setting to follow.
  const ScopedEnv path("PATH", folder_.string());
  EXPECT_FALSE(reduce_motion());
}

}  // namespace
}  // namespace sorvanel_platform::workspace
