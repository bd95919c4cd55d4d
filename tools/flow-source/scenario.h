// Scenario files of the flow source: the programs that open flows, and each
// flow with its destination, protocol, direction and the bytes each way with
// their timing.
//
//   {
//     "programs": {"curl": {"path": "/usr/bin/curl", "identifier": "curl",
//                           "team": "ABCDE12345", "vendor": false, "pid": 4101}},
//     "flows": [{
//       "name": "curl-tls", "program": "curl",
//       "protocol": "tcp" | "udp" | <number>, "direction": "out" | "in" | "any",
//       "remote": "192.0.2.1" | "example.com", "port": 443,
//       "hostname": "example.com",      (the name the system reports, if any)
//       "socket": true,                 (false: not a socket flow)
//       "start_ms": 0,
//       "steps": [{"at_ms": 0, "send": BYTES}, {"at_ms": 5, "receive": BYTES},
//                 {"at_ms": 9, "end": "out"}, {"at_ms": 10, "close": true}]
//     }]
//   }
//
// BYTES is {"file": "path"} (relative to the scenario file), {"hex": "..."},
// {"text": "..."} or {"size": n}. A flow without a close step closes after
// its last step. For UDP every "send" or "receive" is one datagram.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/audit_token.h"
#include "platform/netext/filter.h"

namespace sorvanel_tools::flow_source {

namespace netext = sorvanel_platform::netext;

struct Program {
  std::string path;
  std::optional<std::string> identifier;
  std::optional<std::string> team;
  bool vendor = false;
  std::uint32_t pid = 0;

  // The token the simulated process table knows the program by.
  sorvanel_platform::codesign::AuditToken token() const;
};

struct Step {
  enum class Kind { Send, Receive, End, Close };
  Kind kind = Kind::Send;
  std::uint64_t at_ms = 0;  // since the flow's start
  netext::FlowDirection direction = netext::FlowDirection::Outbound;  // for End
  std::vector<std::uint8_t> bytes;
};

struct Flow {
  std::string name;
  std::optional<std::string> program;
  bool socket = true;
  std::int64_t protocol = 6;
  netext::FlowDirection direction = netext::FlowDirection::Outbound;
  std::optional<std::string> remote;
  std::uint16_t port = 0;
  std::optional<std::string> hostname;
  std::uint64_t start_ms = 0;
  std::vector<Step> steps;
};

struct Scenario {
  std::map<std::string, Program> programs;
  std::vector<Flow> flows;
};

// The scenario, or why it does not read ("<file>: <what is wrong>").
std::expected<Scenario, std::string> load(const std::filesystem::path& file);

}  // namespace sorvanel_tools::flow_source
