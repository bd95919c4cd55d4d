// The agent's own work on the extension's events, in one thread and without
// the socket or the store writer: the frames of a flow's course as the
// extension sends them (its new flow and its TLS ClientHello, both asked
// about, and its close with the totals), each decoded into a dictionary and
// handled as the connection's thread handles it (decoded into records,
// decided, its store events queued, its reply made). The store's queue is
// emptied after every flow, on the same thread.
//
// BM_AgentEvents reports ns_per_flow beside decode_ns_per_flow, the bare
// decoding of the same frames measured in the same run: what is left above
// it is the agent's handling. Case argument: how many programs the flows
// come from.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/events.h"
#include "agent/rule_watch.h"
#include "agent/xpc_link.h"
#include "core/rules/decider.h"
#include "core/store/writer_thread.h"
#include "extension/messages.h"
#include "platform/xpc/wire.h"

namespace {

namespace ext = sorvanel_extension;
namespace pxpc = sorvanel_platform::xpc;
namespace agent = sorvanel_agent;

// A TLS record holding the fixture's ClientHello.
std::vector<std::uint8_t> client_hello_record() {
  std::ifstream in(SORVANEL_CLIENT_HELLO_FIXTURE);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::uint8_t> hello;
  std::string digits;
  for (const char c : text.str()) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    hello.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  std::vector<std::uint8_t> record(5 + hello.size());
  record[0] = 22;  // a handshake record of TLS 1.0's version, as clients send it
  record[1] = 3;
  record[2] = 1;
  record[3] = static_cast<std::uint8_t>(hello.size() >> 8);
  record[4] = static_cast<std::uint8_t>(hello.size() & 0xff);
  std::copy(hello.begin(), hello.end(), record.begin() + 5);
  return record;
}

// The bodies of the frames of `flows` flows, after their length, in the
// order the extension sends them.
std::vector<std::vector<std::uint8_t>> frames_of(std::size_t flows, std::size_t programs) {
  const std::vector<std::uint8_t> record = client_hello_record();
  std::vector<std::vector<std::uint8_t>> frames;
  auto add = [&](pxpc::wire::Frame type, const pxpc::Dictionary& d) {
    std::vector<std::uint8_t> frame = pxpc::wire::encode(type, frames.size() + 1, d);
    frames.emplace_back(frame.begin() + 4, frame.end());
  };
  for (std::size_t i = 0; i < flows; ++i) {
    ext::FlowUuid id{};
    for (std::size_t b = 0; b < 8; ++b) id.bytes[b] = static_cast<std::uint8_t>(i >> (8 * b));
    id.bytes[15] = 0x5a;
    std::vector<std::uint8_t> token(32, 0);
    token[20] = static_cast<std::uint8_t>(100 + i % programs);
    const std::string host = "93.184." + std::to_string(i % 200) + "." + std::to_string(1 + i % 250);
    ext::FlowFieldsView fields;
    fields.auditToken = token;
    fields.remoteHost = host;
    fields.remotePort = 443;
    fields.socketProtocol = 6;
    fields.direction = ext::Direction::Outbound;

    pxpc::Dictionary opened = ext::makeEvent(ext::EventKind::FlowNew, id);
    opened.set_bool("peeked", true);
    ext::addFlowFields(fields, opened);
    add(pxpc::wire::Frame::Request, opened);

    pxpc::Dictionary hello = ext::makeEvent(ext::EventKind::TlsHello, id);
    ext::addFlowFields(fields, hello);
    ext::setData(hello, "payload", record);
    add(pxpc::wire::Frame::Request, hello);

    pxpc::Dictionary closed = ext::makeEvent(ext::EventKind::FlowClosed, id);
    closed.set_uint64("bytes_in", 48'000 + i);
    closed.set_uint64("bytes_out", 1'900 + i);
    ext::addFlowFields(fields, closed);
    add(pxpc::wire::Frame::Message, closed);
  }
  return frames;
}

constexpr std::size_t kFlows = 2000;

void BM_AgentEvents(benchmark::State& state) {
  const auto programs = static_cast<std::size_t>(state.range(0));
  const auto frames = frames_of(kFlows, programs);
  auto checks = std::make_shared<agent::identity::SignatureChecks>([](const agent::identity::Token& t) {
    agent::identity::Identity id;
    id.key.path = "/usr/lib/programs/Program" + std::to_string(t[20]) + ".app/Contents/MacOS/Program";
    id.key.signing_id = "no.example.program" + std::to_string(t[20]);
    id.key.team_id = "QJ3TXW8KLM";
    return id;
  });
  auto [store_tx, store_rx] = sorvanel_core::store::WriterChannel::open();
  auto [errors_tx, errors_rx] = agent::xpc::ErrorChannel::open();
  agent::EventContext ctx{std::move(store_tx), std::make_shared<agent::SharedStatus>(),
                          std::make_shared<sorvanel_core::rules::decider::FlowDecider>(
                              agent::rules::default_rules(), sorvanel_core::names::Names{},
                              sorvanel_core::networks::LocalNetworks{}),
                          agent::AskerHandle{}};
  using Clock = std::chrono::steady_clock;
  Clock::duration decoding{}, handling{};
  std::size_t flows = 0;
  for (auto _ : state) {
    // The bare decode of every frame.
    auto start = Clock::now();
    for (const auto& body : frames) {
      auto decoded = pxpc::wire::decode(body);
      benchmark::DoNotOptimize(decoded);
    }
    decoding += Clock::now() - start;
    // Decoded and handled, the store's queue emptied after each flow.
    start = Clock::now();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto decoded = pxpc::wire::decode(frames[i]);
      const pxpc::Message message(std::move(decoded->dictionary));
      agent::xpc::on_extension_message(message, errors_tx, ctx, *checks);
      if (i % 3 == 2) {
        while (store_rx.try_recv()) {
        }
      }
    }
    handling += Clock::now() - start;
    flows += kFlows;
  }
  const auto ns = [&](Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) /
           static_cast<double>(flows);
  };
  state.counters["ns_per_flow"] = ns(handling);
  state.counters["decode_ns_per_flow"] = ns(decoding);
}
BENCHMARK(BM_AgentEvents)->Arg(8)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
