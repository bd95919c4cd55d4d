#include "platform/netext/live/chains.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

extern char** environ;

namespace sorvanel_platform::netext::live {

namespace {

// iptables-nft: Debian's default, so our chains sit among the machine's other
// nf_tables rules; NFQUEUE runs there through the xtables compatibility.
constexpr const char* kRestore[] = {"iptables-nft-restore", "ip6tables-nft-restore"};
constexpr const char* kTables[] = {"iptables-nft", "ip6tables-nft"};

struct Ran {
  int status = -1;  // the exit status; -1 when it did not start or end well
  std::string output;
};

// Runs `command` (an argument list, never a shell) with `input` on its
// standard input; its standard output and error are collected.
Ran run(std::vector<std::string> command, std::string_view input = {}) {
  Ran ran;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return ran;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (started != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ran.output = command[0] + ": " + std::strerror(started);
    return ran;
  }
  // The input is a few kilobytes at most: it fits the pipe.
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (ran.output.size() < 8192) ran.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string mark_match(std::string_view match, FlowMark mark) {
  return "-m " + std::string(match) + " --mark " + hex(static_cast<std::uint32_t>(mark)) + "/" + hex(kMarkMask);
}

// Classic BPF programs for the bpf match (instructions "code jt jf k", run
// on the packet from its IP header) that match a TCP segment with no
// payload: its IP length is its headers' length. A packet they cannot read
// (cut short, or IPv6 with extension headers, or a length the header does
// not give) does not match, and so is queued.
//   IPv4: A = total length; X = IHL * 4; A = X + data offset * 4; A == length?
constexpr const char* kEmptySegmentV4 =
    "12,"
    "40 0 0 2,"    // ldh [2]           total length
    "2 0 0 0,"     // st M[0]
    "177 0 0 0,"   // ldxb 4*([0]&0xf)  IP header's length
    "80 0 0 12,"   // ldb [x+12]        TCP data offset, high nibble
    "84 0 0 240,"  // and #0xf0
    "116 0 0 2,"   // rsh #2            TCP header's length
    "12 0 0 0,"    // add x
    "7 0 0 0,"     // tax
    "96 0 0 0,"    // ld M[0]
    "29 0 1 0,"    // jeq x
    "6 0 0 1,"     // ret #1
    "6 0 0 0";     // ret #0
//   IPv6: TCP right after the fixed header, and its payload length is the
//   TCP header's.
constexpr const char* kEmptySegmentV6 =
    "10,"
    "48 0 0 6,"    // ldb [6]           next header
    "21 0 7 6,"    // jeq #6, else ret #0
    "40 0 0 4,"    // ldh [4]           payload length
    "7 0 0 0,"     // tax
    "48 0 0 52,"   // ldb [52]          TCP data offset, high nibble
    "84 0 0 240,"  // and #0xf0
    "116 0 0 2,"   // rsh #2            TCP header's length
    "29 0 1 0,"    // jeq x
    "6 0 0 1,"     // ret #1
    "6 0 0 0";     // ret #0

}  // namespace

FlowMark mark_for_peeks(bool outbound, bool inbound) {
  if (outbound && inbound) return FlowMark::PeekBoth;
  if (outbound) return FlowMark::PeekOut;
  if (inbound) return FlowMark::PeekIn;
  return FlowMark::Allowed;
}

std::string chain_rules(const ChainSettings& settings, Family family) {
  const std::string queue = " -j NFQUEUE --queue-num " + std::to_string(settings.queue) + " --queue-bypass";
  const std::string mask = hex(kMarkMask);
  std::string out;
  auto add = [&](const char* chain, const std::string& rule) { out += "-A " + std::string(chain) + " " + rule + "\n"; };
  out += "*filter\n";
  out += ":" + std::string(kOutputChain) + " - [0:0]\n";
  out += ":" + std::string(kInputChain) + " - [0:0]\n";
  const std::string fresh = " " + mark_match("mark", FlowMark::None);
  for (const auto& [chain, dir] : {std::pair{kOutputChain, "ORIGINAL"}, std::pair{kInputChain, "REPLY"}}) {
    // Most packets belong to flows allowed for good: they leave at once.
    add(chain, mark_match("connmark", FlowMark::Allowed) + " -j RETURN");
    // A packet the reader handed back carries its flow's new state (and
    // keeps it, so that it is not queued again).
    add(chain, "-m conntrack --ctdir " + std::string(dir) + " -m mark ! --mark 0/" + mask +
                   " -j CONNMARK --save-mark --nfmask " + mask + " --ctmask " + mask);
    add(chain, mark_match("connmark", FlowMark::Allowed) + " -j RETURN");
    add(chain, mark_match("connmark", FlowMark::Blocked) + " -j DROP");
  }
  if (!settings.loopback) {
    add(kOutputChain, "-o lo -j RETURN");
    add(kInputChain, "-i lo -j RETURN");
  }
  // A bare acknowledgement of a peeked flow carries nothing to peek at and
  // changes nothing the reader keeps: it leaves at once rather than waking
  // the reader for a verdict.
  const std::string empty = std::string("-p tcp --tcp-flags SYN,FIN,RST NONE -m bpf --bytecode \"") +
                            (family == Family::V6 ? kEmptySegmentV6 : kEmptySegmentV4) + "\" -j RETURN";
  for (const char* chain : {kOutputChain, kInputChain}) add(chain, empty);
  for (FlowMark peek : {FlowMark::PeekOut, FlowMark::PeekBoth}) {
    add(kOutputChain, mark_match("connmark", peek) + fresh + " -m conntrack --ctdir ORIGINAL" + queue);
  }
  for (const char* protocol : {"-p tcp --syn ", "-p udp "}) {
    add(kOutputChain,
        protocol + mark_match("connmark", FlowMark::None) + fresh + " -m conntrack --ctstate NEW" + queue);
  }
  for (FlowMark peek : {FlowMark::PeekIn, FlowMark::PeekBoth}) {
    add(kInputChain, mark_match("connmark", peek) + fresh + " -m conntrack --ctdir REPLY" + queue);
  }
  out += "-I OUTPUT 1 -j " + std::string(kOutputChain) + "\n";
  out += "-I INPUT 1 -j " + std::string(kInputChain) + "\n";
  out += "COMMIT\n";
  return out;
}

void remove_chains() {
  for (const char* tool : kTables) {
    for (const auto& [hook, chain] : {std::pair{"OUTPUT", kOutputChain}, std::pair{"INPUT", kInputChain}}) {
      // Every jump to the chain, however many an earlier run left.
      for (int i = 0; i < 64 && run({tool, "-w", "-t", "filter", "-D", hook, "-j", chain}).status == 0; ++i) {
      }
      run({tool, "-w", "-t", "filter", "-F", chain});
      run({tool, "-w", "-t", "filter", "-X", chain});
    }
  }
}

bool chains_present() {
  for (const char* tool : kTables) {
    for (const char* chain : {kOutputChain, kInputChain}) {
      if (run({tool, "-w", "-t", "filter", "-S", chain}).status == 0) return true;
    }
  }
  return false;
}

std::expected<void, std::string> install_chains(const ChainSettings& settings) {
  remove_chains();
  for (const Family family : {Family::V4, Family::V6}) {
    const char* tool = kRestore[family == Family::V6 ? 1 : 0];
    const Ran ran = run({tool, "-w", "--noflush"}, chain_rules(settings, family));
    if (ran.status != 0) {
      remove_chains();
      std::string why = ran.output;
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      return std::unexpected("Cannot install the filter's chains with " + std::string(tool) + ": " +
                             (why.empty() ? std::string("it failed") : why));
    }
  }
  return {};
}

}  // namespace sorvanel_platform::netext::live
