// The whole road on this machine's own connections: SorvanelExtension --live
// in a network namespace of the test's own (root; skipped saying why without
// it), SorvanelAgent from the same application bundle with the stand-in
// prompt beside it, and real clients against servers the test starts in the
// namespace. What the clients send names their flows in the agent's
// database, the agent's rules block or allow them, an asked flow waits for
// the prompt's answer, and the agent's own connections stay out of the
// filter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/tests/whole_road.h"
#include "core/rules/store.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/tls_server.h"

namespace sorvanel_agent {
namespace {

using sorvanel_platform::testing::ChildProcess;
using sorvanel_platform::testing::CountingServer;
using sorvanel_platform::testing::TlsServer;
using whole_road::ReadOn;
using whole_road::WholeRoad;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace types = sorvanel_core::rules::types;

constexpr std::uint16_t kTlsPort = 8443;

// The exit status of `program` with `args`, its output read and dropped.
int run(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess child(program, args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  while (child.read_line(60s)) {
  }
  return child.wait();
}

// curl to `url`; a time-out (28) only after 20 s, a guard against a hung
// test.
int curl(const std::string& url, const std::vector<std::string>& options = {},
         const std::string& program = "/usr/bin/curl") {
  std::vector<std::string> args = {"-s", "-o", "/dev/null", "--max-time", "20"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(url);
  return run(program, args);
}

// curl over TLS to `name` at the test's TLS server.
int curl_tls(const std::string& name, const std::string& program = "/usr/bin/curl") {
  const std::string port = std::to_string(kTlsPort);
  return curl("https://" + name + ":" + port + "/", {"--insecure", "--resolve", name + ":" + port + ":127.0.0.1"},
              program);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A resolver on 127.0.0.53:53 that answers every question for an IPv4
// address with 127.0.0.1, and others with no address.
class Resolver {
 public:
  Resolver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this] {
      for (;;) {
        std::uint8_t query[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) return;
        if (auto reply = answer(std::span(query, static_cast<std::size_t>(n)))) {
          ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
      }
    });
  }
  ~Resolver() {
    // Ends the reader's wait.
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  bool bound() const { return bound_; }

 private:
  // The reply to a query of one question; none for anything else.
  static std::optional<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> query) {
    if (query.size() < 12 || query[4] != 0 || query[5] != 1) return std::nullopt;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) at += std::size_t{1} + query[at];
    if (at + 5 > query.size()) return std::nullopt;
    const std::size_t question_end = at + 5;
    const bool ipv4 = query[at + 1] == 0 && query[at + 2] == 1;
    std::vector<std::uint8_t> reply(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(question_end));
    reply[2] = 0x81;  // an answer to a recursive query
    reply[3] = 0x80;
    reply[7] = ipv4 ? 1 : 0;                          // answers
    reply[8] = reply[9] = reply[10] = reply[11] = 0;  // no other records
    if (ipv4) {
      // The question's name, an address for 60 s: 127.0.0.1.
      const std::uint8_t record[] = {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
      reply.insert(reply.end(), std::begin(record), std::end(record));
    }
    return reply;
  }

  int fd_ = -1;
  bool bound_ = false;
  std::thread thread_;
};

struct LiveWholeRoad : WholeRoad {
  fs::path library = dir / "Sorvanel.app/Contents/Library";
  fs::path agent_path;
  std::unique_ptr<ReadOn> extension;
  std::unique_ptr<ChildProcess> agent;
  std::vector<std::string> agent_lines;

  void SetUp() override {
    if (auto why = sorvanel_platform::testing::enter_network_namespace()) GTEST_SKIP() << *why;
    more_environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SORVANEL_LIVE_LOOPBACK=1"};
    // The extension and the agent in one application bundle, as they are
    // installed: the extension tells the agent's connections by where it
    // runs from.
    const fs::path built = fs::path(SORVANEL_EXTENSION).parent_path().parent_path().parent_path();
    const fs::path bundle = library / "SystemExtensions" / built.filename();
    fs::create_directories(bundle);
    fs::copy(built, bundle, fs::copy_options::recursive);
    agent_path = bundled_agent(PROMPT_STANDIN, library / "LoginItems/SorvanelAgent.app");
    extension = listening_extension((bundle / "Contents/MacOS/SorvanelExtension").string(), "--live");
    ASSERT_TRUE(extension) << "the extension did not come to listen";
    start_agent();
  }

  void TearDown() override {
    if (!agent) return;
    ::kill(agent->pid(), SIGTERM);
    EXPECT_EQ(agent->wait(), 143);
    const auto lines = extension->lines();
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    EXPECT_FALSE(missed_a_reply(texts));  // every reply came within 50 ms
  }

  void start_agent() {
    agent = start(agent_path.string());
    ASSERT_TRUE(until(*agent, "Subscribed to QJ3TXW8KLM.no.halvdrune.sorvanel.events", &agent_lines))
        << ::testing::PrintToString(agent_lines);
  }

  // Stores a rule and waits until the agent decides by it; the rule's id.
  std::int64_t save_and_wait(types::AppMatch app, types::DestMatch dest, types::Action action) {
    save(std::move(app), std::move(dest), action);
    EXPECT_TRUE(rules_read(*agent, &agent_lines));
    return count("SELECT MAX(id) FROM rules");
  }

  // What the stand-in prompt read so far.
  std::string prompt_record() const {
    std::ifstream record(dir / "prompt-lines");
    std::stringstream text;
    text << record.rdbuf();
    return text.str();
  }

  // The recorded flows of `path` to `port` that `where` (on flows f, their
  // apps a and hosts h) accepts, once the writer has them.
  std::int64_t flows(const std::string& path, std::uint16_t port, const std::string& where, std::int64_t want = 1) {
    return settle("SELECT COUNT(*) FROM flows f JOIN apps a ON a.id = f.app_id LEFT JOIN hosts h ON h.id = f.host_id"
                  " WHERE a.path = " +
                      quoted(path) + " AND f.port = " + std::to_string(port) + " AND " + where,
                  want);
  }
};

const std::string curl_path = fs::canonical("/usr/bin/curl").string();
const std::string openssl_path = fs::canonical("/usr/bin/openssl").string();

TEST_F(LiveWholeRoad, RealClientsAreNamedRecordedAndBlockedByTheAgentsRules) {
  const TlsServer tls(dir.path(), "127.0.0.1", kTlsPort);
  ASSERT_TRUE(tls.listening());

  // No stored rules: every flow goes on, named by its ClientHello.
  EXPECT_EQ(curl_tls("www.example.com"), 0);
  EXPECT_EQ(flows(curl_path, kTlsPort, "h.name = 'www.example.com' AND f.verdict = 'allow' AND f.protocol = 6"), 1);
  EXPECT_EQ(run("/bin/sh", {"-c", "exec /usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(kTlsPort) +
                                      " -servername s-client.example.org </dev/null"}),
            0);
  EXPECT_EQ(flows(openssl_path, kTlsPort, "h.name = 's-client.example.org' AND f.verdict = 'allow'"), 1);

  // A rule blocks a copy of curl: its connection ends at once ("could not
  // connect", not a time-out) and the server sees nothing of it, while curl
  // itself reaches the same server.
  CountingServer server;
  const fs::path blocked = fs::canonical(dir.path()) / "blocked" / "curl";
  fs::create_directories(blocked.parent_path());
  fs::copy_file(curl_path, blocked);
  const auto rule =
      save_and_wait(types::AppMatch::exact_path(blocked.string()), types::DestMatch::any(), types::Action::Deny);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(curl(url, {}, blocked.string()), 7);
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_EQ(curl(url), 0);
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(flows(blocked.string(), server.port(), "f.verdict = 'deny' AND f.rule_id = " + std::to_string(rule)), 1);
  EXPECT_EQ(flows(curl_path, server.port(), "f.verdict = 'allow'"), 1);

  // The agent, started again, fetches the icon of the site curl reached
  // (from a loopback port where nothing listens): that connection of its own
  // goes by without the filter, so it is asked about and recorded nowhere.
  ::kill(agent->pid(), SIGTERM);
  ASSERT_EQ(agent->wait(), 143);
  start_agent();
  ASSERT_EQ(settle("SELECT COUNT(*) FROM web_icons WHERE key = 'example.com'", 1), 1);
  // Flows are written in the order they come: once a later one is in, an
  // asked connection of the agent's would be as well.
  EXPECT_EQ(curl(url), 0);
  EXPECT_EQ(flows(curl_path, server.port(), "f.verdict = 'allow'", 2), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM flows f JOIN apps a ON a.id = f.app_id WHERE a.path = " +
                  quoted(agent_path.string())),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM flows WHERE port = 9"), 0);
}

TEST_F(LiveWholeRoad, AnAskedFlowWaitsForThePromptsAnswerThatBecomesARule) {
  const TlsServer tls(dir.path(), "127.0.0.1", kTlsPort);
  ASSERT_TRUE(tls.listening());
  save_and_wait(types::AppMatch::exact_path(curl_path), types::DestMatch::domain("example.com"), types::Action::Ask);

  // The stand-in prompt answers "allow, this destination, always": curl's
  // connection, held until then, goes through.
  EXPECT_EQ(curl_tls("www.example.com"), 0);
  EXPECT_NE(prompt_record().find("www.example.com"), std::string::npos) << prompt_record();
  const std::string answer_rule =
      "FROM rules WHERE action = 'allow' AND dest_kind = 'domain' AND dest_value = 'example.com'"
      " AND deleted_ms IS NULL";
  ASSERT_EQ(settle("SELECT COUNT(*) " + answer_rule, 1), 1);
  const auto answer = count("SELECT id " + answer_rule);
  EXPECT_EQ(flows(curl_path, kTlsPort,
                  "h.name = 'www.example.com' AND f.verdict = 'allow' AND f.rule_id = " + std::to_string(answer)),
            1);

  // The next connection is decided by the answer's rule without a question.
  EXPECT_EQ(curl_tls("api.example.com"), 0);
  EXPECT_EQ(flows(curl_path, kTlsPort,
                  "h.name = 'api.example.com' AND f.verdict = 'allow' AND f.rule_id = " + std::to_string(answer)),
            1);
  EXPECT_EQ(prompt_record().find("api.example.com"), std::string::npos);
}

TEST_F(LiveWholeRoad, TheNameInADnsAnswerNamesTheConnectionToItsAddress) {
  const Resolver resolver;
  ASSERT_TRUE(resolver.bound());
  CountingServer server;
  const fs::path resolv = dir / "resolv.conf";
  std::ofstream(resolv) << "nameserver 127.0.0.53\n";
  // curl resolves the name by the system's resolver, pointed (in a mount
  // namespace of its own) at the test's, and connects to the address the
  // answer names.
  const std::string url = "http://named-by-dns.example:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(run("/usr/bin/unshare",
                {"--mount", "/bin/sh", "-c",
                 "mount --bind \"$0\" /etc/resolv.conf && exec /usr/bin/curl -s -o /dev/null --max-time 20 \"$1\"",
                 resolv.string(), url}),
            0);
  EXPECT_EQ(server.accepted(), 1);
  // The question went out and its answer came in on a UDP flow of curl's;
  // the connection after it carries the name from that answer.
  EXPECT_EQ(flows(curl_path, 53, "f.protocol = 17 AND f.verdict = 'allow'", 1), 1);
  EXPECT_EQ(
      flows(curl_path, server.port(), "h.name = 'named-by-dns.example' AND f.host_source = 'dns' AND f.protocol = 6"),
      1);
}

}  // namespace
}  // namespace sorvanel_agent
