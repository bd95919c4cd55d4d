/*
 * Turns a JSON scenario file into the programs and flows of a Scenario. load reads the programs
 * first, since read_flow checks a flow's program name against that finished map, and then the
 * flows in file order. The helpers below it report trouble by throwing, either Bad or an exception
 * of the JSON or standard library. load catches both and hands them back as text with the file's
 * path in front.
 */
#include "tools/flow-source/scenario.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/netext/host.h"

namespace sorvanel_tools::flow_source {

namespace fs = std::filesystem;
using nlohmann::json;

// Tokens of two programs differ through the pid alone, as the user and group are those of the
// running process. Pid 4101 is 0x1005, so its last word is 0x5eed1005. That word keeps just the
// low 16 bits of the pid.
sorvanel_platform::codesign::AuditToken Program::token() const {
  sorvanel_platform::codesign::AuditToken t;
  const std::uint32_t uid = ::getuid();
  const std::uint32_t gid = ::getgid();
  // audit user, effective user and group, real user and group, pid, session,
  // and a pid version no process here has.
  t.val = {uid, uid, gid, uid, gid, pid, pid, 0x5eed0000u | (pid & 0xffffu)};
  return t;
}

namespace {

// Holds the message without the file's path, which load adds. It does not derive from
// std::exception, so it needs its own catch.
struct Bad {
  std::string what;
};

// The keys are tried in the order file, hex, text, size, and the first one present wins.
std::vector<std::uint8_t> read_bytes(const json& form, const fs::path& base) {
  if (!form.is_object()) throw Bad{"bytes must be an object"};
  if (form.contains("file")) {
    const fs::path path = base / form.at("file").get<std::string>();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Bad{"cannot read " + path.string()};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  if (form.contains("hex")) {
    const std::string hex = form.at("hex").get<std::string>();
    if (hex.size() % 2 != 0) throw Bad{"odd number of hexadecimal digits"};
    std::vector<std::uint8_t> out;
    // Two digits make one byte, so "16f1" gives 0x16 and 0xf1. The length check above keeps the
    // last pair whole.
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
  }
  if (form.contains("text")) {
    const std::string text = form.at("text").get<std::string>();
    return {text.begin(), text.end()};
  }
  if (form.contains("size")) return std::vector<std::uint8_t>(form.at("size").get<std::size_t>(), 0x2a);
  throw Bad{"bytes need file, hex, text or size"};
}

// An integer is taken as it stands. The two words, in lower case, map to the IP protocol numbers 6
// and 17.
std::int64_t read_protocol(const json& j) {
  if (j.is_number_integer()) return j.get<std::int64_t>();
  const std::string word = j.get<std::string>();
  if (word == "tcp") return 6;
  if (word == "udp") return 17;
  throw Bad{"unknown protocol " + word};
}

netext::FlowDirection read_direction(const json& j) {
  const auto d = sorvanel_platform::netext::direction_from_word(j.get<std::string>());
  if (!d) throw Bad{"unknown direction " + j.get<std::string>()};
  return *d;
}

// The name is read first because the messages below quote it. A missing name or a value of the
// wrong type makes the JSON library throw, which load turns into its error.
Flow read_flow(const json& j, const fs::path& base, const std::map<std::string, Program>& programs) {
  Flow f;
  f.name = j.at("name").get<std::string>();
  if (j.contains("program")) {
    f.program = j.at("program").get<std::string>();
    if (!programs.contains(*f.program)) throw Bad{"flow " + f.name + " names no known program"};
  }
  f.socket = j.value("socket", true);
  if (j.contains("protocol")) f.protocol = read_protocol(j.at("protocol"));
  if (j.contains("direction")) f.direction = read_direction(j.at("direction"));
  if (j.contains("remote")) f.remote = j.at("remote").get<std::string>();
  f.port = j.value("port", std::uint16_t{0});
  if (j.contains("hostname")) f.hostname = j.at("hostname").get<std::string>();
  f.start_ms = j.value("start_ms", std::uint64_t{0});
  for (const json& s : j.value("steps", json::array())) {
    Step step;
    step.at_ms = s.value("at_ms", std::uint64_t{0});
    // The first key found decides, so a step with both send and receive counts as a send. For
    // close the key's presence is enough.
    if (s.contains("send")) {
      step.kind = Step::Kind::Send;
      step.bytes = read_bytes(s.at("send"), base);
    } else if (s.contains("receive")) {
      step.kind = Step::Kind::Receive;
      step.bytes = read_bytes(s.at("receive"), base);
    } else if (s.contains("end")) {
      step.kind = Step::Kind::End;
      step.direction = read_direction(s.at("end"));
    } else if (s.contains("close")) {
      step.kind = Step::Kind::Close;
    } else {
      throw Bad{"flow " + f.name + " has a step that does nothing"};
    }
    f.steps.push_back(std::move(step));
  }
  return f;
}

}  // namespace

std::expected<Scenario, std::string> load(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::unexpected(file.string() + ": cannot read it");
  // With exceptions off, malformed text gives a discarded value. That is not an object either, so
  // it ends in the same message as a top-level array.
  const json j = json::parse(in, nullptr, false);
  if (!j.is_object()) return std::unexpected(file.string() + ": not a JSON object");
  try {
    Scenario scenario;
    // Kept in a variable because items() refers to the object it walks and must not outlive it.
    const json programs = j.value("programs", json::object());
    for (const auto& [name, p] : programs.items()) {
      Program program;
      program.path = p.at("path").get<std::string>();
      if (p.contains("identifier")) program.identifier = p.at("identifier").get<std::string>();
      // A null team counts as no team, the same as leaving the key out.
      if (p.contains("team") && !p.at("team").is_null()) program.team = p.at("team").get<std::string>();
      program.vendor = p.value("vendor", false);
      program.pid = p.at("pid").get<std::uint32_t>();
      scenario.programs.emplace(name, std::move(program));
    }
    for (const json& f : j.value("flows", json::array())) {
      scenario.flows.push_back(read_flow(f, file.parent_path(), scenario.programs));
    }
    return scenario;
  } catch (const Bad& bad) {
    return std::unexpected(file.string() + ": " + bad.what);
  } catch (const std::exception& e) {
    return std::unexpected(file.string() + ": " + e.what());
  }
}

}  // namespace sorvanel_tools::flow_source
