// The whole road of a flow with real processes: the flow source replays a
// scenario into SorvanelExtension, which asks the agent (this test program,
// over the XPC stand-in) and applies its verdicts. Everything lives in a
// temporary folder: home, sockets, signature store and process table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "extension/event_server.h"
#include "extension/messages.h"
#include "platform/codesign/signature_store.h"
#include "platform/codesign/signing.h"
#include "platform/dispatch/semaphore.h"
#include "platform/testing/child_process.h"
#include "extension/tests/agent_folder.h"
#include "extension/tests/test_agent.h"
#include "platform/testing/temp_dir.h"
#include "platform/xpc/connection.h"

namespace sorvanel_extension {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sorvanel_platform::dispatch::Semaphore;
using sorvanel_platform::dispatch::SerialQueue;
using sorvanel_platform::testing::ChildProcess;

// FLOW_FIXTURES is set by the build, so a fixture is found from whatever folder the test runs in.
// The path goes into the scenario, where another process opens it.
std::string fixture(const std::string& name) { return std::string(FLOW_FIXTURES) + "/" + name; }

// Read in binary so that the bytes compare exactly with an event's payload. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<std::uint8_t> fixtureBytes(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the flow source printed: the live lines and one result per flow.
struct Replay {
  std::vector<std::string> lines;
  // Filled by replayFile from the source's "result" lines. The accessors below cut their part out
  // of this text, so they depend on the order outcome, pause, bytes.
  std::map<std::string, std::string> results;  // flow name -> "allowed paused_ms=.. out=../.. in=../.."
  std::map<std::string, FlowUuid> ids;
  // Stays -1 until the source has ended, so a run that was cut short does not look like a clean
  // exit, which is 0.
  int status = -1;

  // The text before the first space: "dropped paused_ms=0 out=0/517 in=0/1000" gives "dropped". A
  // flow without a result gives "missing", so the check fails with a readable word where pausedMs
  // and bytes would throw.
  std::string outcome(const std::string& name) const {
    auto it = results.find(name);
    return it == results.end() ? "missing" : it->second.substr(0, it->second.find(' '));
  }
  // Gives -1 when the result has no paused_ms field, so a lower bound on the pause then fails. An
  // unknown name throws from at().
  std::int64_t pausedMs(const std::string& name) const {
    std::smatch m;
    const std::string& r = results.at(name);
    return std::regex_search(r, m, std::regex("paused_ms=(\\d+)")) ? std::stoll(m[1]) : -1;
  }
  // Takes everything from "out=" to the end, as in "out=517/517 in=1000/1000": in each pair the
  // bytes let through, then the bytes the scenario offered.
  std::string bytes(const std::string& name) const {
    const std::string& r = results.at(name);
    return r.substr(r.find("out="));
  }
};

// The identifier is the path's last part: "/usr/bin/curl" gives "curl". Without a team the key is
// left out altogether rather than written as null.
json program(const std::string& path, std::optional<std::string> team, std::uint32_t pid) {
  json p = {{"path", path}, {"identifier", std::filesystem::path(path).filename().string()}, {"pid", pid}};
  if (team) p["team"] = *team;
  return p;
}

// A step without a time; at() adds the time. Both return plain JSON, so they nest as at(0,
// send("tls/curl.bin")).
json send(const std::string& file) { return {{"send", {{"file", fixture(file)}}}}; }

// The flows one after another, `gap` apart: the agent answers one question
// at a time, and each must be answered within 50 ms.
json staggered(json flows, int gap = 40) {
  // Flow i starts at i * gap: with the default 40 the first three start at 0, 40 and 80 ms. A flow
  // that brings its own start_ms keeps it, and still counts in the index of those after it.
  for (std::size_t i = 0; i < flows.size(); ++i) {
    if (!flows[i].contains("start_ms")) flows[i]["start_ms"] = static_cast<int>(i) * gap;
  }
  return flows;
}

json at(int ms, json step) {
  step["at_ms"] = ms;
  return step;
}

// Each test starts the extension as a child, connects an agent living in this process, and replays
// a scenario through a second child. The three meet only through the paths in environment().
// `folder` is declared first because `dir` and `settings` refer into it; `extension` comes last,
// so it is destroyed while the folder still exists.
struct EndToEnd : ::testing::Test {
  AgentFolder folder;
  sorvanel_platform::testing::TempDir& dir = folder.dir;
  sorvanel_platform::xpc::Settings& settings = folder.settings;
  std::unique_ptr<ChildProcess> extension;


  // Given to the extension and the flow source alike, so that both use the same sockets, store and
  // process table. The flow socket must stay the last entry: the test with a second extension
  // replaces it through env.back().
  std::vector<std::string> environment() const {
    return {"HOME=" + dir.path().string(),
            "XDG_RUNTIME_DIR=" + dir.path().string(),
            "XDG_DATA_HOME=" + dir.path().string(),
            "SORVANEL_XPC_SOCKET_DIR=" + settings.socket_folder.string(),
            "SORVANEL_SIGNATURE_STORE=" + settings.codesign.signature_store.string(),
            "SORVANEL_PROCESS_TABLE=" + settings.codesign.process_table.string(),
            "SORVANEL_FLOW_SOCKET=" + (dir / "flows").string()};
  }
  void signSelf(const std::string& team) { folder.signSelf(team); }

  // Starts the extension (its log on our pipe) and waits until it serves.
  void startExtension() {
    // `exec` puts the extension in the shell's place, so the child we hold is the extension itself
    // and not a shell around it. `2>&1` brings its error output onto the pipe that logged() reads;
    // the inner quotes keep a path with spaces whole.
    extension = std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", std::string("exec \"") + SORVANEL_EXTENSION + "\" 2>&1"},
        environment());
    ASSERT_TRUE(extension->started());
    // Subscribing or replaying has to wait for this line. It also uses up the log so far, so later
    // calls of logged() look only at what follows it.
    ASSERT_TRUE(logged("Listening on " + std::string(service) + " (ends if that fails)"));
  }
  // Reads the extension's log until `line` comes.
  bool logged(const std::string& line) {
    // Lines that do not match are read and dropped, so a test must wait for lines in the order
    // they are logged; asking for an earlier one runs to the end of the loop. The 10 s limit
    // counts for each line, not for the whole wait. A part of the line is enough to match.
    while (auto next = extension->read_line(10s)) {
      if (next->find(line) != std::string::npos) return true;
    }
    return false;
  }

  // Returns once the extension has counted the agent. Flows replayed sooner could be let through
  // without a question, as happens when no agent is there. The expected line says "1 total", so
  // this serves for the first agent of an extension only.
  std::shared_ptr<Agent> subscribe(Agent::Policy policy) {
    auto agent = std::make_shared<Agent>(std::move(policy));
    agent->connect(settings);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the agent.
    EXPECT_TRUE(logged("Client subscribed (1 total)"));
    return agent;
  }

  // Starts the flow source on a scenario; `onLine` sees every line it prints.
  Replay replay(const json& scenario, const std::function<void(const std::string&, Replay&)>& onLine = {}) {
    const auto file = dir / "scenario.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the source opens it.
    std::ofstream(file) << scenario.dump(2);
    return replayFile(file, onLine);
  }
  // Reads the source's output to its end and only then collects the exit status, so the source is
  // not left blocked on a full pipe. Each line is stored and parsed before `onLine` sees it, so
  // the callback can already look up the id or result that the line brought.
  Replay replayFile(const std::filesystem::path& file, const std::function<void(const std::string&, Replay&)>& onLine = {}) {
    ChildProcess source(FLOW_SOURCE, {"--wait", "10", file.string()}, environment());
    EXPECT_TRUE(source.started());
    Replay r;
    while (auto line = source.read_line(20s)) {
      r.lines.push_back(*line);
      std::smatch m;
      // regex_match wants the whole line to fit: "result curl allowed paused_ms=0 ..." stores
      // everything after the name under "curl". Live lines such as "flow asked resumed after" fit
      // neither pattern and stay in `lines` only.
      if (std::regex_match(*line, m, std::regex("result (\\S+) (.*)"))) r.results[m[1]] = m[2];
      // The scenario's names are unknown to the agent, which sees ids. This map joins the two, so
      // that a test can ask the agent for the events of a flow it knows by name.
      if (std::regex_match(*line, m, std::regex("flow (\\S+) id (\\S+)"))) r.ids[m[1]] = *parse_uuid_text(m[2].str());
      if (onLine) onLine(*line, r);
    }
    r.status = source.wait();
    return r;
  }
};

// One flow for each way an event can arise, all with an agent that allows everything. The outcomes
// show that holding and peeking lost no bytes; the agent's record shows which events each flow
// caused, in what order and with what payload.
TEST_F(EndToEnd, PeekedBytesReachTheAgentAndTheFlowsGoOn) {
  signSelf("QJ3TXW8KLM");
  startExtension();
  auto agent = subscribe([](const Got&, Agent&) { return Verdict::Allow; });

  const auto curl = fixtureBytes("tls/curl.bin");
  // The file's 517 bytes are cut into 100 and 417, sent 30 ms apart. The first part ends inside
  // the record, so a hello can be reported only after the second has come.
  const std::vector<std::uint8_t> head(curl.begin(), curl.begin() + 100);
  const std::vector<std::uint8_t> rest(curl.begin() + 100, curl.end());
  // Two digits a byte, high half first: 0x16 becomes "16". The scenario is JSON, which has no type
  // for raw bytes.
  auto hex = [](const std::vector<std::uint8_t>& b) {
    std::string out;
    for (std::uint8_t c : b) {
      static constexpr char d[] = "0123456789abcdef";
      out += d[c >> 4];
      out += d[c & 15];
    }
    return out;
  };
  // The query is 68 digits, so 34 bytes. DNS over TCP puts a two-byte length before each message,
  // which is why the dns-tcp flow sends "0022", hexadecimal for 34, in front of the same text.
  // Change the query's length and that prefix must change too.
  const std::string dnsQuery = "1234010000010000000000000471756963076578616d706c6503636f6d0000010001";
  const json scenario = {
      {"programs",
       {{"curl", program("/usr/bin/curl", std::nullopt, 41001)},
        {"openssl", program("/usr/bin/openssl", std::nullopt, 41002)},
        {"browser", program("/opt/browser/browser", "ABCDE12345", 41003)}}},
      {"flows",
       staggered(json::array({
           // A ClientHello in two chunks: one whole record reaches the agent.
           {{"name", "curl"}, {"program", "curl"}, {"protocol", "tcp"}, {"direction", "out"},
            {"remote", "192.0.2.43"}, {"port", 443}, {"hostname", "curl.example.com"},
            {"steps", json::array({{{"at_ms", 0}, {"send", {{"hex", hex(head)}}}},
                                   {{"at_ms", 30}, {"send", {{"hex", hex(rest)}}}},
                                   {{"at_ms", 60}, {"receive", {{"size", 2000}}}},
                                   {{"at_ms", 70}, {"send", {{"size", 3000}}}}})}},
           {{"name", "openssl"}, {"program", "openssl"}, {"protocol", "tcp"}, {"direction", "out"},
            {"remote", "s-client.example.org"}, {"port", 443},
            {"steps", json::array({at(0, send("tls/openssl-s_client.bin"))})}},
           {{"name", "gnutls"}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.45"}, {"port", 443},
            {"hostname", "gnutls.example.net"},
            {"steps", json::array({at(0, send("tls/gnutls-cli.bin"))})}},
           // A record header announcing more than TLS allows: no name, at once.
           {{"name", "oversized"}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.46"},
            {"port", 443}, {"hostname", "oversized.example"},
            {"steps", json::array({{{"at_ms", 0}, {"send", {{"hex", "1603014001" + std::string(190, '0')}}}}})}},
           {{"name", "plain"}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.47"}, {"port", 80},
            {"hostname", "plain.example"},
            {"steps", json::array({{{"at_ms", 0}, {"send", {{"text", "GET / HTTP/1.1\r\n\r\n"}}}}})}},
           // QUIC: datagrams up to offset 4095 are sent, the rest passes.
           {{"name", "quic"}, {"program", "browser"}, {"protocol", "udp"}, {"direction", "out"},
            {"remote", "192.0.2.44"}, {"port", 443}, {"hostname", "quic.example.com"},
            {"steps", json::array({at(0, send("quic/ngtcp2-initial.bin")),
                                   {{"at_ms", 10}, {"send", {{"size", 1200}}}},
                                   {{"at_ms", 20}, {"send", {{"size", 1200}}}},
                                   {{"at_ms", 30}, {"send", {{"size", 1200}}}},
                                   {{"at_ms", 40}, {"send", {{"size", 500}}}},
                                   {{"at_ms", 50}, {"receive", {{"size", 900}}}}})}},
           // DNS answers, over UDP and over TCP.
           {{"name", "dns-udp"}, {"protocol", "udp"}, {"direction", "out"}, {"remote", "192.0.2.53"}, {"port", 53},
            {"hostname", "resolver.example"},
            {"steps", json::array({{{"at_ms", 0}, {"send", {{"hex", dnsQuery}}}},
                                   {{"at_ms", 10}, {"receive", {{"file", fixture("dns/quic-a.bin")}}}},
                                   {{"at_ms", 20}, {"receive", {{"file", fixture("dns/quic-aaaa.bin")}}}}})}},
           {{"name", "dns-tcp"}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.54"}, {"port", 53},
            {"hostname", "resolver-tcp.example"},
            {"steps", json::array({{{"at_ms", 0}, {"send", {{"hex", "0022" + dnsQuery}}}},
                                   {{"at_ms", 10}, {"receive", {{"file", fixture("dns/curl-a-tcp.bin")}}}}})}},
           // Inbound UDP from port 443: allowed without a peek, with reports.
           {{"name", "inbound"}, {"protocol", "udp"}, {"direction", "in"}, {"remote", "192.0.2.48"}, {"port", 443},
            {"hostname", "inbound.example"},
            {"steps", json::array({{{"at_ms", 0}, {"receive", {{"size", 700}}}}})}},
           {{"name", "not-a-socket"}, {"socket", false}, {"steps", json::array({{{"at_ms", 0}, {"send", {{"size", 10}}}}})}},
       }))}};
  const Replay r = replay(scenario);
  // Stops here on failure and prints the source's lines, since the results and ids read below
  // would be incomplete and at() would throw.
  ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.lines);
  for (const char* name : {"curl", "openssl", "gnutls", "oversized", "plain", "quic", "dns-udp", "dns-tcp",
                           "inbound", "not-a-socket"}) {
    EXPECT_EQ(r.outcome(name), "allowed") << name;
  }
  // 517 bytes of hello and the 3000 sent later make 3517. All must come through although the first
  // bytes were held back for the peek.
  EXPECT_EQ(r.bytes("curl"), "out=3517/3517 in=2000/2000");
  // The file's 1200 bytes, three datagrams of 1200 and one of 500 make 5300.
  EXPECT_EQ(r.bytes("quic"), "out=5300/5300 in=900/900");
  for (const char* name : {"curl", "openssl", "gnutls", "oversized", "plain", "quic", "dns-udp", "dns-tcp",
                           "inbound"}) {
    // The end of each flow must have reached the agent before its events are compared, or the
    // lists below could lack their last entry. The flow that is not a socket is left out here
    // because the agent hears nothing of it.
    ASSERT_TRUE(agent->closed(r.ids.at(name))) << name;
  }

  // The event names of one flow in the order the agent got them. Comparing the whole list also
  // catches an event too many or one that comes twice.
  auto kinds = [&](const std::string& name) {
    std::vector<std::string> out;
    for (const Got& g : agent->ofId(r.ids.at(name))) out.push_back(g.kind());
    return out;
  };
  using Kinds = std::vector<std::string>;
  // One tls_hello, though the hello was sent in two chunks: the pieces are put together before the
  // agent is told.
  ASSERT_EQ(kinds("curl"), (Kinds{"flow_new", "tls_hello", "flow_closed"}));
  const auto curlEvents = agent->ofId(r.ids.at("curl"));
  EXPECT_TRUE(curlEvents[0].event.peeked);
  EXPECT_TRUE(curlEvents[0].asked);
  // The payload is the joined 100 and 417 bytes, from the first byte of the record to its last,
  // with nothing of the 3000 that follow.
  EXPECT_EQ(curlEvents[1].event.payload, curl);
  EXPECT_EQ(curlEvents[2].event.bytes_out, 3517u);
  EXPECT_EQ(curlEvents[2].event.bytes_in, 2000u);
  // The program behind the flow, through the process table.
  const auto token = sorvanel_platform::codesign::AuditToken::from_bytes(*curlEvents[0].event.flow->audit_token);
  ASSERT_TRUE(token);
  // The token carries no path the test could read directly. It is looked up in the same process
  // table that environment() names to the children, where the scenario's entry for curl should be
  // found.
  auto code = sorvanel_platform::codesign::CodeSigning(settings.codesign).guest_for_token(*token);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->path, "/usr/bin/curl");

  ASSERT_EQ(kinds("openssl"), (Kinds{"flow_new", "tls_hello", "flow_closed"}));
  ASSERT_EQ(kinds("gnutls"), (Kinds{"flow_new", "tls_hello", "flow_closed"}));
  EXPECT_EQ(agent->ofId(r.ids.at("openssl"))[0].hostname(), "s-client.example.org");  // the endpoint's name
  EXPECT_EQ(agent->ofId(r.ids.at("openssl"))[1].event.payload, fixtureBytes("tls/openssl-s_client.bin"));
  EXPECT_EQ(agent->ofId(r.ids.at("gnutls"))[1].event.payload, fixtureBytes("tls/gnutls-cli.bin"));
  // The header's length field is 4001 in hexadecimal, 16385, one more than the 16384 that a TLS
  // record may hold. Only 95 bytes follow the five of the header, so the answer has to come from
  // the header and not from a full record.
  EXPECT_EQ(kinds("oversized"), (Kinds{"flow_new", "no_name", "flow_closed"}));
  EXPECT_EQ(kinds("plain"), (Kinds{"flow_new", "no_name", "flow_closed"}));

  const auto quic = agent->ofId(r.ids.at("quic"));
  // The datagrams start at offsets 0, 1200, 2400, 3600 and 4800. The first four start at or below
  // 4095 and are reported one by one; the fifth starts beyond it and passes without an event.
  ASSERT_EQ(kinds("quic"), (Kinds{"flow_new", "quic_datagrams", "quic_datagrams", "quic_datagrams",
                                  "quic_datagrams", "flow_closed"}));
  EXPECT_EQ(quic[1].event.payload, fixtureBytes("quic/ngtcp2-initial.bin"));
  EXPECT_TRUE(quic[1].event.first);
  EXPECT_FALSE(quic[2].event.first);
  EXPECT_FALSE(quic[3].event.last);
  // The datagram from 3600 to 4799 crosses the limit, so it is the one marked last. The one before
  // it ends at 3599 and must not be.
  EXPECT_TRUE(quic[4].event.last);
  EXPECT_TRUE(quic[4].asked);

  const auto dns = agent->ofId(r.ids.at("dns-udp"));
  ASSERT_EQ(kinds("dns-udp"), (Kinds{"flow_new", "dns_response", "dns_response", "flow_closed"}));
  // DNS flows are not held for a peek. Their answers are reported as they come in, and no reply is
  // wanted, since the flow has its verdict already.
  EXPECT_FALSE(dns[0].event.peeked);
  EXPECT_FALSE(dns[1].asked);
  EXPECT_EQ(dns[1].event.payload, fixtureBytes("dns/quic-a.bin"));
  EXPECT_EQ(dns[2].event.payload, fixtureBytes("dns/quic-aaaa.bin"));
  // The query itself causes no event, neither here nor over UDP: only what is received is
  // reported.
  ASSERT_EQ(kinds("dns-tcp"), (Kinds{"flow_new", "dns_response", "flow_closed"}));
  EXPECT_FALSE(agent->ofId(r.ids.at("dns-tcp"))[0].event.peeked);
  // Compared with the whole file that was fed in, so nothing is stripped from the stream's bytes
  // on their way to the agent.
  EXPECT_EQ(agent->ofId(r.ids.at("dns-tcp"))[1].event.payload, fixtureBytes("dns/curl-a-tcp.bin"));

  ASSERT_EQ(kinds("inbound"), (Kinds{"flow_new", "flow_closed"}));
  EXPECT_FALSE(agent->ofId(r.ids.at("inbound"))[0].event.peeked);
  EXPECT_EQ(agent->ofId(r.ids.at("inbound"))[1].event.bytes_in, 700u);
  // The source still prints an id for this flow, or the lookup would throw. The agent just has no
  // events under it.
  EXPECT_TRUE(kinds("not-a-socket").empty());
}

TEST_F(EndToEnd, TheSampleScenarioPlaysThrough) {
  signSelf("QJ3TXW8KLM");
  startExtension();
  auto agent = subscribe([](const Got&, Agent&) { return Verdict::Allow; });
  const Replay r = replayFile(std::filesystem::path(FLOW_SCENARIOS) / "browsing.json");
  ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.lines);
  ASSERT_EQ(r.results.size(), 8u);
  for (const auto& [name, id] : r.ids) ASSERT_TRUE(agent->closed(id)) << name;
  // With an agent that allows at once, no flow may be paused, not even briefly.
  for (const auto& [name, result] : r.results) EXPECT_TRUE(result.starts_with("allowed paused_ms=0")) << name;
  std::vector<std::string> hellos;
  for (const Got& g : agent->got()) {
    if (g.event.kind == EventKind::TlsHello) hellos.push_back(std::to_string(g.event.payload.size()));
  }
  // Flows overlap, so their hellos come in no fixed order. The sizes are sorted as text, which
  // equals their order as numbers only because each has three digits.
  std::ranges::sort(hellos);
  EXPECT_EQ(hellos, (std::vector<std::string>{"326", "400", "517"}));
}

TEST_F(EndToEnd, GeneratedLoadPlaysTheScenariosMixAtARate) {
  signSelf("QJ3TXW8KLM");
  startExtension();
  auto agent = subscribe([](const Got&, Agent&) { return Verdict::Allow; });
  // 200 flows a second for a second: 25 rounds of the sample's 8 kinds.
  ChildProcess source(FLOW_SOURCE,
                      {"--wait", "10", "--rate", "200", "--seconds", "1",
                       (std::filesystem::path(FLOW_SCENARIOS) / "browsing.json").string()},
                      environment());
  std::vector<std::string> lines;
  while (auto line = source.read_line(20s)) lines.push_back(*line);
  ASSERT_EQ(source.wait(), 0) << ::testing::PrintToString(lines);
  // One summary line and one line for each of the five programs.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  // The counts must be exact, while the speeds depend on the machine, so any number is accepted
  // for them.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("rate flows=200 closed=200 dropped=0 paused=0 open=0 "
                                                    "seconds=[0-9.]+ closed_per_second=[0-9.]+ "
                                                    "offered_per_second=[0-9.]+")))
      << lines[0];
  // Each program's share of the mix, in the order of their names.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"program browser flows=50 dropped=0 let_through=50",
                                      "program curl flows=50 dropped=0 let_through=50",
                                      "program gnutls-cli flows=25 dropped=0 let_through=25",
                                      "program openssl flows=25 dropped=0 let_through=25",
                                      "program resolver flows=50 dropped=0 let_through=50"}));
  std::size_t hellos = 0;
  for (const Got& g : agent->got()) hellos += g.event.kind == EventKind::TlsHello ? 1 : 0;
  // Three hellos a round and 200 / 8 = 25 rounds make 75.
  EXPECT_EQ(hellos, 3u * 25u);  // three of the kinds send a ClientHello

  // A rate without a length, or a length without a rate, is refused.
  for (const auto& args : {std::vector<std::string>{"--rate", "10", "x.json"},
                           std::vector<std::string>{"--seconds", "1", "x.json"}}) {
    ChildProcess bad(FLOW_SOURCE, args, environment());
    EXPECT_EQ(bad.wait(), 2);
  }
}

// Four flows with the same bytes, told apart by host name: allowed, blocked, paused at the start,
// and paused at the hello. The agent's policy picks by host and event, and the counts show how far
// each flow got.
TEST_F(EndToEnd, AllowBlockAndPendingAreAppliedAndALateVerdictResumes) {
  signSelf("QJ3TXW8KLM");
  startExtension();
  // Late verdicts go out from a queue of their own, after a while.
  auto later = std::make_shared<SerialQueue>("test.later");
  auto agent = subscribe([later](const Got& g, Agent& self) -> std::optional<Verdict> {
    const std::string host = g.hostname();
    auto lateVerdict = [&](std::chrono::milliseconds after, Verdict v) {
      // The timer fires after the handler has returned, so it keeps a share of the agent and its
      // own copy of the id; a reference to `g` would be dead by then.
      later->after(after, [agent = self.shared_from_this(), id = g.event.id, v] { agent->lateVerdict(id, v); });
    };
    if (host == "block.example") return Verdict::Block;
    // Only the first event of this flow is answered with pending. Its hello falls through to the
    // allow at the end, so the flow is paused once.
    if (host == "ask.example" && g.event.kind == EventKind::FlowNew) {
      lateVerdict(150ms, Verdict::Allow);
      return Verdict::Pending;
    }
    // The opposite case: flow_new is allowed, and the pause begins at the hello, when the peeked
    // bytes are already held.
    if (host == "ask-hello.example" && g.event.kind == EventKind::TlsHello) {
      lateVerdict(100ms, Verdict::Block);
      return Verdict::Pending;
    }
    return Verdict::Allow;
  });
  auto flow = [](const std::string& name, const std::string& host) {
    return json{{"name", name}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.60"}, {"port", 443},
                {"hostname", host},
                {"steps", json::array({at(0, send("tls/curl.bin")),
                                       {{"at_ms", 20}, {"receive", {{"size", 1000}}}}})}};
  };
  const Replay r = replay({{"flows", staggered(json::array({flow("allowed", "allow.example"),
                                                            flow("blocked", "block.example"),
                                                            flow("asked", "ask.example"),
                                                            flow("asked-hello", "ask-hello.example")}))}});
  // The queue is serial, so this empty task runs after those already queued. A late verdict still
  // being sent is finished before the checks begin.
  later->sync([] {});
  ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.outcome("allowed"), "allowed");
  EXPECT_EQ(r.bytes("allowed"), "out=517/517 in=1000/1000");
  EXPECT_EQ(r.outcome("blocked"), "dropped");
  // Blocked at its first event, so none of the 517 bytes goes out and none of the 1000 comes in.
  EXPECT_EQ(r.bytes("blocked"), "out=0/517 in=0/1000");
  EXPECT_EQ(r.outcome("asked"), "allowed");
  EXPECT_EQ(r.bytes("asked"), "out=517/517 in=1000/1000");
  // The agent waits 150 ms, but its timer starts before its pending reply has reached the source,
  // so the measured pause can be shorter. The bound leaves 50 ms for that.
  EXPECT_GE(r.pausedMs("asked"), 100);
  EXPECT_LT(r.pausedMs("asked"), 5000);
  EXPECT_EQ(r.outcome("asked-hello"), "dropped");
  // The 1000 bytes arrive at 20 ms, while the verdict is out until about 100 ms. They pass during
  // the pause; the held 517 are dropped with the block.
  EXPECT_EQ(r.bytes("asked-hello"), "out=0/517 in=1000/1000");  // inbound is not held
  EXPECT_GE(r.pausedMs("asked-hello"), 50);
  EXPECT_TRUE(std::ranges::any_of(r.lines, [](const std::string& l) { return l.starts_with("flow asked resumed after"); }));
}

TEST_F(EndToEnd, ASilentAgentLetsFlowsThroughAndIsNotAskedForFiveSeconds) {
  signSelf("QJ3TXW8KLM");
  startExtension();
  // The return type must be written out: from nullopt alone the lambda would not return an
  // optional Verdict. None makes the agent stay silent, which differs from answering pending.
  auto agent = subscribe([](const Got&, Agent&) -> std::optional<Verdict> { return std::nullopt; });
  auto flow = [](const std::string& name, int start) {
    return json{{"name", name}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.61"}, {"port", 443},
                {"hostname", name + ".example"}, {"start_ms", start},
                {"steps", json::array({at(0, send("tls/gnutls-cli.bin"))})}};
  };
  // The later flows start after the first one's wait has run out, inside the
  // back-off that follows.
  const int missed = static_cast<int>(EventServer::reply_wait.count());
  const Replay r = replay(
      {{"flows", json::array({flow("first", 0), flow("second", missed + 250), flow("third", missed + 550)})}});
  ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.lines);
  // The line was logged during the replay and has waited in the pipe; nothing has read the log
  // since the agent subscribed.
  EXPECT_TRUE(logged("The agent did not answer in time: allowing, and not asking for a while"));
  for (const char* name : {"first", "second", "third"}) {
    EXPECT_EQ(r.outcome(name), "allowed") << name;
    ASSERT_TRUE(agent->closed(r.ids.at(name))) << name;
  }
  const auto first = agent->ofId(r.ids.at("first"));
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first[0].asked);
  // After the miss, events still come, but none is asked.
  std::size_t asked = 0;
  for (const char* name : {"first", "second", "third"}) {
    for (const Got& g : agent->ofId(r.ids.at(name))) asked += g.asked ? 1 : 0;
  }
  // The one question is the first flow's flow_new. Its own hello is not asked either, because the
  // back-off had begun by then.
  EXPECT_EQ(asked, 1u);
  using Kinds = std::vector<std::string>;
  Kinds third;
  for (const Got& g : agent->ofId(r.ids.at("third"))) third.push_back(g.kind());
  EXPECT_EQ(third, (Kinds{"flow_new", "tls_hello", "flow_closed"}));
}

TEST_F(EndToEnd, WhenTheLastAgentGoesEveryPausedFlowIsLetThrough) {
  signSelf("QJ3TXW8KLM");
  startExtension();
  // Each event is answered with pending and no verdict follows, so only the agent's departure can
  // let these flows go on.
  auto agent = subscribe([](const Got&, Agent&) { return Verdict::Pending; });
  auto flow = [](const std::string& name) {
    return json{{"name", name}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.62"}, {"port", 443},
                {"hostname", name + ".example"},
                {"steps", json::array({at(0, send("tls/curl.bin"))})}};
  };
  int paused = 0;
  const Replay r = replay({{"flows", staggered(json::array({flow("one"), flow("two")}))}},
                          [&](const std::string& line, Replay&) {
                            // The agent leaves only when both flows are paused. Had it left after
                            // the first, the second would have found no agent and would not have
                            // been paused at all. The counter grows only on lines that end in "
                            // paused".
                            if (line.ends_with(" paused") && ++paused == 2) agent->cancel();
                          });
  ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.lines);
  for (const char* name : {"one", "two"}) {
    EXPECT_EQ(r.outcome(name), "allowed") << name;
    EXPECT_EQ(r.bytes(name), "out=517/517 in=0/0") << name;
    EXPECT_LT(r.pausedMs(name), 5000) << name;
  }
}

TEST_F(EndToEnd, AnAgentOfAnotherTeamIsRefused) {
  signSelf("ABCDE12345");
  startExtension();
  // A policy that blocks tells the cases apart: had the agent been heard, the flow would be
  // dropped. It is connected by hand because subscribe() waits for a line that must not come here.
  auto agent = std::make_shared<Agent>([](const Got&, Agent&) { return Verdict::Block; });
  agent->connect(settings);
  ASSERT_TRUE(logged("does not satisfy the code signing requirement"));
  const Replay r = replay(
      {{"flows", json::array({{{"name", "flow"}, {"protocol", "tcp"}, {"direction", "out"}, {"remote", "192.0.2.63"},
                               {"port", 443}, {"steps", json::array({at(0, send("tls/curl.bin"))})}}})}});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.outcome("flow"), "allowed");
  EXPECT_TRUE(agent->got().empty());
  EXPECT_TRUE(agent->error().has_value());
}

TEST_F(EndToEnd, ASecondExtensionCannotServeTheNameAndEnds) {
  startExtension();
  auto env = environment();
  // With a flow socket of its own, the second extension shares just the XPC service name with the
  // first, so that name is what it fails on.
  env.back() = "SORVANEL_FLOW_SOCKET=" + (dir / "flows-2").string();
  ChildProcess second("/bin/sh", {"-c", std::string("exec \"") + SORVANEL_EXTENSION + "\" 2>&1"}, env);
  std::vector<std::string> lines;
  while (auto line = second.read_line(10s)) lines.push_back(*line);
  // Ending is part of the behaviour under test: the second process must exit with 1 and not run on
  // without its service.
  EXPECT_EQ(second.wait(), 1);
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    return l.ends_with("fault: Cannot listen on QJ3TXW8KLM.no.halvdrune.sorvanel.events: ending");
  })) << ::testing::PrintToString(lines);
}

TEST(ExtensionBundle, TheBuildPlacesAndSignsTheExtensionWithItsServiceName) {
  const std::filesystem::path program = SORVANEL_EXTENSION;
  EXPECT_TRUE(program.string().ends_with("Sorvanel.app/Contents/Library/SystemExtensions/"
                                         "no.halvdrune.sorvanel.extension.systemextension/Contents/MacOS/"
                                         "SorvanelExtension"));
  // Two steps up from Contents/MacOS/SorvanelExtension is Contents, where the build puts
  // Info.json.
  std::ifstream in(program.parent_path().parent_path() / "Info.json");
  const json info = json::parse(in, nullptr, false);
  EXPECT_EQ(info["NetworkExtension"]["NEMachServiceName"], service);
  EXPECT_EQ(info["CFBundleIdentifier"], "no.halvdrune.sorvanel.extension");

  // This is the store written by the build, not the one in a test's folder. The process table may
  // be missing because the code is looked up by its path, without a running process.
  sorvanel_platform::codesign::Settings store{BUILD_SIGNATURE_STORE, "/nonexistent/processes.json"};
  auto code = sorvanel_platform::codesign::CodeSigning(store).static_code_for_path(program);
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(code->valid);
  EXPECT_EQ(code->info.identifier, "no.halvdrune.sorvanel.extension");
  EXPECT_EQ(code->info.team_identifier, "QJ3TXW8KLM");
}

}  // namespace
}  // namespace sorvanel_extension
