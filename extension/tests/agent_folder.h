// What the tests that play an agent share: a private folder with the XPC
// socket folder, the signature store and the process table inside it, and
// this test program filed in the store (the agent is this process).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/codesign/signature_store.h"
#include "platform/testing/temp_dir.h"
#include "platform/xpc/settings.h"

namespace sorvanel_extension {

inline constexpr const char* service = "QJ3TXW8KLM.no.halvdrune.sorvanel.events";

struct AgentFolder {
  sorvanel_platform::testing::TempDir dir;
  sorvanel_platform::xpc::Settings settings;

  AgentFolder() {
    settings.socket_folder = dir / "xpc";
    settings.codesign = {dir / "signatures.json", dir / "processes.json"};
    std::filesystem::create_directory(settings.socket_folder);
    ::chmod(settings.socket_folder.c_str(), 0700);
  }

  // Files this program in the store under `team`.
  void signSelf(const std::string& team) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    auto digest = sorvanel_platform::codesign::sha256_file(self);
    ASSERT_TRUE(digest);
    ASSERT_TRUE(sorvanel_platform::codesign::SignatureStore::add(
        settings.codesign.signature_store, {self.string(), *digest, "no.halvdrune.sorvanel.agent", team, false}));
  }
};

}  // namespace sorvanel_extension
