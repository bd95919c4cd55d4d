/*
 * Checks both ends of the flow messages: the words and ids they carry, the dictionaries built from
 * flows, and what the reading side makes of good, odd and broken ones. Most tests build a
 * dictionary with the maker functions, sometimes change one key, and then read it back or hand it
 * to a handler. Unreadable input has three outcomes, and the tests keep them apart: a reply falls
 * back to allow with a log line, a pushed message is consumed with a log line, and an event is
 * refused with an exact error text. Tests that look at log lines share one capture sink per test,
 * so they clear it between cases.
 */
#include "extension/messages.h"

#include <gtest/gtest.h>

#include <limits>

#include "extension/pending_flows.h"
#include "platform/dispatch/fake_clock.h"
#include "platform/log/fake_sink.h"

namespace sorvanel_extension {
namespace {

using namespace std::chrono_literals;
using sorvanel_platform::log::CaptureSink;
using sorvanel_platform::log::Logger;

// The sixteen bytes all differ, so a swapped or shifted byte shows up in the text. Each byte
// becomes two hex digits, with dashes after bytes 4, 6, 8 and 10.
const FlowUuid sample_id{{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xed, 0xcb, 0xa9, 0x87, 0x65, 0x43, 0x21}};
constexpr const char* sample_text = "12345678-9ABC-DEF0-0FED-CBA987654321";

// The default fill is not zero, so a buffer that was only sized and never copied into does not
// compare equal.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 7) { return std::vector<std::uint8_t>(n, fill); }

// GoogleTest makes a new fixture for each test, so each starts with an empty sink.
struct Logged : ::testing::Test {
  // Must stay above log: members are initialised in declaration order, and log takes this pointer.
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  Logger log{"no.halvdrune.sorvanel", "events", sink};
};

TEST(Words, VerdictsAndKindsReadOnlyTheirExactWords) {
  for (Verdict v : {Verdict::Allow, Verdict::Block, Verdict::Pending}) EXPECT_EQ(verdict_from_word(to_word(v)), v);
  // Matching is by case, and the empty word is no verdict rather than a default one.
  EXPECT_FALSE(verdict_from_word("Allow"));
  EXPECT_FALSE(verdict_from_word(""));
  // Walks the kinds by number, 0 to 6. A kind added after these is only covered once the bound is
  // raised.
  for (int k = 0; k < 7; ++k) {
    const auto kind = static_cast<EventKind>(k);
    EXPECT_EQ(event_kind_from_word(to_word(kind)), kind);
  }
  EXPECT_FALSE(event_kind_from_word("FLOW_NEW"));
}

TEST(UuidText, IsUpperCaseAndReadsEitherCase) {
  EXPECT_EQ(uuid_text(sample_id), sample_text);
  EXPECT_EQ(parse_uuid_text(sample_text), sample_id);
  EXPECT_EQ(parse_uuid_text("12345678-9abc-def0-0fed-cba987654321"), sample_id);
  // The dashed inputs here other than the one ending in G are 36 characters long with only hex
  // digits, so it is the place of the dashes that rules them out. The last one has all 32 digits
  // but no dashes: this parser refuses it, while readExtensionEvent accepts an id written that
  // way.
  for (const char* bad : {"x", "123456789ABC-DEF0-0FED-CBA987654321-", "12345678-9ABC-DEF0-0FED-CBA98765432G",
                          "1234567-89ABC-DEF0-0FED-CBA987654321", "123456789ABCDEF00FEDCBA987654321"}) {
    EXPECT_FALSE(parse_uuid_text(bad)) << bad;
  }
}

TEST(Events, CarryKindIdAndTheWallClockTime) {
  // The event takes its time from the real clock, so the test can only bracket it between two
  // readings.
  const auto before = static_cast<std::uint64_t>(Timestamp::now().ms);
  const xpc::Dictionary event = makeEvent(EventKind::TlsHello, sample_id);
  const auto after = static_cast<std::uint64_t>(Timestamp::now().ms);
  EXPECT_EQ(event.get_string("kind"), "tls_hello");
  EXPECT_EQ(event.get_string("id"), sample_text);
  // The type matters as much as the value: readExtensionEvent refuses a signed time_ms as bad.
  EXPECT_EQ(event.type_of("time_ms"), xpc::Type::Uint64);
  EXPECT_GE(event.get_uint64("time_ms"), before);
  EXPECT_LE(event.get_uint64("time_ms"), after);
}

TEST(Events, FlowFieldsFollowTheRemoteEndpointAndTheReportedName) {
  struct Case {
    const char* label;
    std::optional<Endpoint> endpoint;
    std::optional<std::string> reported;
    std::optional<std::string> hostname;
    std::size_t address_size;  // 0: no remote_addr
  };
  const Case cases[] = {
      {"named endpoint", Endpoint{"example.com", 443}, std::nullopt, "example.com", 0},
      {"name longer than any address", Endpoint{std::string(70, 'a') + ".example", 443}, std::nullopt,
       std::string(70, 'a') + ".example", 0},
      {"reported name wins", Endpoint{"cdn.example.net", 443}, "example.com", "example.com", 0},
      {"IPv4 endpoint", Endpoint{"192.0.2.7", 53}, std::nullopt, std::nullopt, 4},
      {"IPv4 endpoint and a name", Endpoint{"192.0.2.7", 443}, "example.com", "example.com", 4},
      {"IPv6 endpoint with a zone", Endpoint{"fe80::1%en0", 5353}, std::nullopt, std::nullopt, 16},
      {"no endpoint", std::nullopt, "example.com", "example.com", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SocketFlow flow{.identifier = sample_id, .sourceAppAuditToken = std::nullopt,
                    .sourceProcessAuditToken = std::nullopt, .remoteFlowEndpoint = c.endpoint,
                    .remoteHostname = c.reported, .socketProtocol = 6, .direction = Direction::Outbound};
    xpc::Dictionary event = makeEvent(EventKind::FlowNew, sample_id);
    addFlowFields(flow, event);
    EXPECT_EQ(event.get_string("hostname"), c.hostname);
    EXPECT_EQ(event.contains("remote_port"), c.endpoint.has_value());
    if (c.endpoint) {
      EXPECT_EQ(event.get_uint64("remote_port"), c.endpoint->port);
    }
    // A missing value is turned into an empty span, so size 0 stands for the absent key.
    EXPECT_EQ(event.get_data("remote_addr").value_or(std::span<const std::uint8_t>{}).size(), c.address_size);
    EXPECT_EQ(event.get_int64("protocol"), 6);
    EXPECT_EQ(event.get_string("direction"), "out");
    EXPECT_FALSE(event.contains("audit_token"));
  }
  // The table above checks only the size of an address. This one checks the bytes and their order,
  // and the word for a flow whose direction is Any.
  const xpc::Dictionary v4 = [] {
    xpc::Dictionary e;
    addFlowFields(SocketFlow{.identifier = {}, .sourceAppAuditToken = std::nullopt,
                             .sourceProcessAuditToken = std::nullopt, .remoteFlowEndpoint = Endpoint{"192.0.2.7", 1},
                             .remoteHostname = std::nullopt, .socketProtocol = 17, .direction = Direction::Any},
                  e);
    return e;
  }();
  // This is a view that owns no bytes, so v4 has to stay alive while it is compared.
  const auto address = v4.get_data("remote_addr");
  ASSERT_TRUE(address);
  EXPECT_EQ(std::vector<std::uint8_t>(address->begin(), address->end()), (std::vector<std::uint8_t>{192, 0, 2, 7}));
  EXPECT_EQ(v4.get_string("direction"), "any");
}

TEST(Events, TheAuditTokenIsTheApplicationsElseTheProcesss) {
  // Returns the token written for a pair of application and process tokens, or nothing if the key
  // is absent. The bytes are copied out because e ends with the call.
  auto token_of = [](std::optional<std::vector<std::uint8_t>> app, std::optional<std::vector<std::uint8_t>> process) {
    xpc::Dictionary e;
    addFlowFields(SocketFlow{.identifier = {}, .sourceAppAuditToken = std::move(app),
                             .sourceProcessAuditToken = std::move(process), .remoteFlowEndpoint = std::nullopt,
                             .remoteHostname = std::nullopt, .socketProtocol = 6, .direction = Direction::Inbound},
                  e);
    EXPECT_EQ(e.get_string("direction"), "in");
    auto data = e.get_data("audit_token");
    return data ? std::optional<std::vector<std::uint8_t>>(std::in_place, data->begin(), data->end()) : std::nullopt;
  };
  // The two tokens have different fills, so the result tells which one was taken: 1 for the
  // application, 2 for the process.
  EXPECT_EQ(token_of(bytes(32, 1), bytes(32, 2)), bytes(32, 1));
  EXPECT_EQ(token_of(std::nullopt, bytes(32, 2)), bytes(32, 2));
  EXPECT_EQ(token_of(std::nullopt, std::nullopt), std::nullopt);
}

// There are two ways to build an event: pass every member to makeEvent, or set the keys one by one
// afterwards. They have to agree in keys, types and values, so a key added to one way must be
// added to the other.
TEST(Events, AnEventMadeWithItsMembersAtOnceIsTheOneMadeMemberByMember) {
  // These are named locals rather than temporaries so that whatever the views below refer to lives
  // until the loops end.
  const auto token = bytes(32, 3);
  const std::string named = "example.com", v4 = "192.0.2.7", v6 = "fe80::1%en0", reported = "cdn.example.net";
  const std::vector<std::uint8_t> payload = bytes(9, 5);
  // Between them the flows cover a named host, an IPv4 host with a reported name, an IPv6 host
  // with a zone, and no endpoint at all. The token is present in some and absent in others.
  const FlowFieldsView flows[] = {
      {.auditToken = token, .remoteHost = named, .remotePort = 443, .socketProtocol = 6,
       .direction = Direction::Outbound},
      {.auditToken = std::nullopt, .remoteHost = v4, .remotePort = 53, .remoteHostname = reported,
       .socketProtocol = 17, .direction = Direction::Any},
      {.auditToken = token, .remoteHost = v6, .remotePort = 5353, .socketProtocol = 17,
       .direction = Direction::Inbound},
      {.remoteHostname = reported, .socketProtocol = 6, .direction = Direction::Outbound},
  };
  struct Case {
    const char* label;
    EventMembers members;
  };
  for (const FlowFieldsView& flow : flows) {
    // Built inside the loop because the members hold a pointer to the current flow. Values such as
    // last = false and bytesIn = 0 are set on purpose: a member that is set to false or zero must
    // still write its key, and only an unset one leaves it out.
    const Case cases[] = {
        {"none", {}},
        {"a new flow", {.flow = &flow, .peeked = true}},
        {"a chunk", {.flow = &flow, .first = true, .last = false, .payload = payload}},
        {"counts", {.flow = &flow, .bytesIn = 7, .bytesOut = 9}},
        {"counts of no socket flow", {.bytesIn = 0, .bytesOut = 1}},
        {"bytes alone", {.payload = payload}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " of " + std::string(flow.remoteHost.value_or("no endpoint")));
      xpc::Dictionary made = makeEvent(EventKind::QuicDatagrams, sample_id, c.members);
      xpc::Dictionary expected = makeEvent(EventKind::QuicDatagrams, sample_id);
      const EventMembers& m = c.members;
      // From here on each key is added only if its member is set, which is the rule the
      // all-at-once form has to follow.
      if (m.flow != nullptr) addFlowFields(*m.flow, expected);
      if (m.bytesIn) expected.set_uint64("bytes_in", *m.bytesIn);
      if (m.bytesOut) expected.set_uint64("bytes_out", *m.bytesOut);
      if (m.first) expected.set_bool("first", *m.first);
      if (m.last) expected.set_bool("last", *m.last);
      if (m.payload) setData(expected, "payload", *m.payload);
      if (m.peeked) expected.set_bool("peeked", *m.peeked);
      // Made moments apart.
      made.set_uint64("time_ms", 0);
      // The two events read the clock separately and could differ by a millisecond, so the time is
      // levelled before the whole dictionaries are compared.
      expected.set_uint64("time_ms", 0);
      EXPECT_EQ(made, expected);
    }
  }
}

TEST_F(Logged, UnreadableRepliesAllowAndSaySo) {
  struct Case {
    const char* label;
    xpc::Message reply;
    Verdict want;
    std::vector<std::string> lines;
  };
  // Makes a reply from a dictionary that the given function fills, so each case shows only the key
  // it is about.
  auto with = [](auto set) {
    xpc::Dictionary d;
    set(d);
    return xpc::Message(d);
  };
  const std::string missing = "No verdict in the agent's reply: allowing";
  // Only the exact words count. An unknown word, a missing or wrongly typed verdict and a
  // connection error all end in Allow, so a flow is not held up by a broken reply. Pending is a
  // readable answer: it comes back as it is and logs nothing.
  const Case cases[] = {
      {"block", with([](auto& d) { d.set_string("verdict", "block"); }), Verdict::Block, {}},
      {"pending", with([](auto& d) { d.set_string("verdict", "pending"); }), Verdict::Pending, {}},
      {"capitalised", with([](auto& d) { d.set_string("verdict", "Allow"); }), Verdict::Allow,
       {"Unknown verdict Allow from the agent: allowing"}},
      {"empty dictionary", xpc::Message(xpc::Dictionary{}), Verdict::Allow, {missing}},
      {"verdict of another type", with([](auto& d) { d.set_int64("verdict", 1); }), Verdict::Allow, {missing}},
      {"interrupted", xpc::Message(xpc::Error{xpc::ErrorKind::Interrupted, {}}), Verdict::Allow, {missing}},
      {"invalid", xpc::Message(xpc::Error{xpc::ErrorKind::Invalid, {}}), Verdict::Allow, {missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The sink is shared by all the cases. Without this the line from the capitalised verdict
    // would still be there when the empty dictionary is checked.
    sink->clear();
    EXPECT_EQ(parseReply(c.reply, log), c.want);
    EXPECT_EQ(sink->messages(), c.lines);
  }
}

// The result of handleVerdictMessage says whose message it was, not whether it was usable: false
// leaves it for another handler, true means it was a verdict message, even an unreadable one. What
// it did to the table is seen through pause, which returns a verdict that was already held, or
// nothing when the flow is now paused.
TEST_F(Logged, VerdictMessagesReachThePausedFlowsAndNothingElseDoes) {
  // This clock moves only when told to, so the 30 s pauses below cannot run out during the test.
  auto clock = std::make_shared<sorvanel_platform::dispatch::ManualClock>();
  auto queue = std::make_shared<sorvanel_platform::dispatch::SerialQueue>("test.messages", clock);
  auto pending = PendingFlows::create(queue);
  // An argument left out leaves its key out, which is how the messages with a missing id or
  // verdict are made.
  auto message = [](std::optional<std::string> kind, std::optional<std::string> id,
                    std::optional<std::string> verdict) {
    xpc::Dictionary d;
    if (kind) d.set_string("kind", *kind);
    if (id) d.set_string("id", *id);
    if (verdict) d.set_string("verdict", *verdict);
    return d;
  };
  // The same id as sample_text in the other case, so it can only match sample_id if it is parsed
  // to bytes and not compared as text.
  const std::string lower = "12345678-9abc-def0-0fed-cba987654321";

  // Subscriptions, not verdicts.
  EXPECT_FALSE(handleVerdictMessage(xpc::Dictionary{}, *pending, log));
  // The kind decides first: a good id and verdict do not make a verdict message out of another
  // kind.
  EXPECT_FALSE(handleVerdictMessage(message("hello", lower, "block"), *pending, log));
  EXPECT_FALSE(handleVerdictMessage(makeSubscribeMessage(), *pending, log));

  // Pending changes nothing and says nothing.
  EXPECT_TRUE(handleVerdictMessage(message("verdict", lower, "pending"), *pending, log));
  EXPECT_TRUE(sink->lines().empty());
  // Nothing comes back, so the pending message did not leave an answer waiting for this flow.
  EXPECT_EQ(pending->pause(sample_id, [](Verdict) {}, 30s), std::nullopt);
  // Empties the table of paused flows and held answers, so the next check starts from nothing.
  pending->releaseAll();

  // Unreadable ones are dropped with a line.
  for (const auto& bad : {message("verdict", "x", "allow"), message("verdict", std::nullopt, "allow"),
                          message("verdict", lower, "Block"), message("verdict", lower, std::nullopt)}) {
    sink->clear();
    EXPECT_TRUE(handleVerdictMessage(bad, *pending, log));
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"Unreadable verdict from the agent"});
  }
  const FlowUuid other{{9}};
  // No message named this id, so the flow is paused in the ordinary way.
  EXPECT_EQ(pending->pause(other, [](Verdict) {}, 30s), std::nullopt);
  pending->releaseAll();

  // A lower-case id answers its flow: the answer is held for its pause.
  EXPECT_TRUE(handleVerdictMessage(message("verdict", lower, "block"), *pending, log));
  // The answer came before the pause, so it is returned from the call itself and the callback is
  // not needed. The clock has not moved, so the answer is still within the time it is held.
  EXPECT_EQ(pending->pause(sample_id, [](Verdict) {}, 30s), Verdict::Block);
}

TEST_F(Logged, ListsOfDeniedProgramsComeWhole) {
  namespace types = sorvanel_core::rules::types;
  using K = types::AppMatch::Kind;
  // Uses an exact path, a path prefix, a team, a signing identity and the unsigned class, and has
  // entries both with and without exceptions of their own beside the list of exceptions to the
  // whole. A part lost on the way to JSON and back makes the comparison fail.
  const DeniedPrograms sample{
      {{types::AppMatch::exact_path("/usr/bin/curl"), {}},
       {types::AppMatch::team("ABCDE12345"), {types::AppMatch::signing("ABCDE12345", "org.example.one")}},
       {types::AppMatch::of_class(K::Unsigned), {types::AppMatch::path_prefix("/opt/tools")}}},
      {types::AppMatch::team("QJ3TXW8KLM")}};
  const xpc::Dictionary list = makeDeniedProgramsMessage(sample);
  EXPECT_EQ(list.get_string("kind"), "denied_programs");
  // Two results are kept apart: the function returns whether the message is of this kind, and this
  // value is empty if the list could not be read. A caller has to look at both.
  std::optional<DeniedPrograms> read;
  ASSERT_TRUE(readDeniedProgramsMessage(list, read, log));
  EXPECT_EQ(read, sample);
  ASSERT_TRUE(readDeniedProgramsMessage(makeDeniedProgramsMessage({}), read, log));
  // An empty list is a valid list and is not the same as an unreadable one, which leaves read
  // without a value.
  EXPECT_EQ(read, DeniedPrograms{});
  // What a newer agent adds beside the list is left alone.
  xpc::Dictionary more = list;
  more.set_string("since", "later");
  ASSERT_TRUE(readDeniedProgramsMessage(more, read, log));
  EXPECT_EQ(read, sample);
  EXPECT_TRUE(sink->lines().empty());

  // No list, not JSON, a part missing, a kind of program this side does not
  // know (it cannot tell what that covers): unreadable.
  xpc::Dictionary none;
  none.set_string("kind", "denied_programs");
  // Starts from four copies of a good list and spoils each in one way, so the kind stays right and
  // only the list is at fault.
  std::vector<xpc::Dictionary> bad(4, list);
  bad[0] = none;
  bad[1].set_string("programs", "[");
  // Valid JSON, but the "unless" part is missing. It is not taken as empty, since that would drop
  // exceptions without a word.
  bad[2].set_string("programs", R"({"programs": []})");
  bad[3].set_string("programs", R"({"programs": [], "unless": [{"kind": "nearby", "team": "", "signing": "",
                                    "path": ""}]})");
  for (const auto& dictionary : bad) {
    sink->clear();
    ASSERT_TRUE(readDeniedProgramsMessage(dictionary, read, log));
    // On the first round read still holds the sample from above, so this also shows that a failed
    // read clears the old list instead of leaving it in place.
    EXPECT_FALSE(read);
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"Unreadable list of denied programs from the agent"});
  }
  // Messages of other kinds are declined without being judged, so a caller can offer one message
  // to several handlers in turn.
  EXPECT_FALSE(readDeniedProgramsMessage(makeSubscribeMessage(), read, log));
  EXPECT_FALSE(readDeniedProgramsMessage(makeVerdictMessage(sample_id, Verdict::Block), read, log));
}

TEST(AgentSide, BuildsSubscriptionsRepliesAndLateVerdicts) {
  EXPECT_EQ(makeSubscribeMessage().get_string("kind"), "subscribe");
  // The kind is the whole message, with no id or verdict beside it.
  EXPECT_EQ(makeSubscribeMessage().size(), 1u);
  const xpc::Dictionary late = makeVerdictMessage(sample_id, Verdict::Block);
  EXPECT_EQ(late.get_string("kind"), "verdict");
  EXPECT_EQ(late.get_string("id"), sample_text);
  EXPECT_EQ(late.get_string("verdict"), "block");
  EXPECT_FALSE(makeVerdictReply(makeEvent(EventKind::FlowNew, sample_id), Verdict::Allow))
      << "an event that was only sent offers no reply";
}

// The smallest event that comes with a flow: the reader makes a flow description when protocol is
// there, and every other flow key may be absent. The tests below change one key of it at a time.
xpc::Dictionary flow_event(EventKind kind) {
  xpc::Dictionary e = makeEvent(kind, sample_id);
  e.set_int64("protocol", 17);
  return e;
}

TEST(AgentSide, ReadsWhatTheExtensionWrites) {
  xpc::Dictionary event = makeEvent(EventKind::QuicDatagrams, sample_id);
  std::vector<std::uint8_t> token = bytes(32);
  // The pid is read from bytes 20 to 23 of the token, lowest byte first: 0x30 * 256 + 0x39 = 12288
  // + 57 = 12345. The other bytes stay 7, so reading at a wrong offset gives another number.
  token[20] = 0x39;
  token[21] = 0x30;
  token[22] = token[23] = 0;  // pid 12345
  addFlowFields(SocketFlow{.identifier = sample_id, .sourceAppAuditToken = token,
                           .sourceProcessAuditToken = std::nullopt, .remoteFlowEndpoint = Endpoint{"2001:db8::1", 443},
                           .remoteHostname = "example.com", .socketProtocol = 17, .direction = Direction::Outbound},
                event);
  event.set_bool("first", true);
  event.set_bool("last", false);
  setData(event, "payload", bytes(1200));
  auto read = readExtensionEvent(event);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, EventKind::QuicDatagrams);
  EXPECT_EQ(read->id, sample_id);
  // Compared with the event's own key, since the time comes from the real clock and is not known
  // beforehand.
  EXPECT_EQ(static_cast<std::uint64_t>(read->time.ms), event.get_uint64("time_ms"));
  ASSERT_TRUE(read->flow);
  EXPECT_EQ(read->flow->pid(), 12345u);
  EXPECT_EQ(read->flow->remote_port, 443);
  EXPECT_EQ(read->flow->hostname, "example.com");
  ASSERT_TRUE(read->flow->remote_addr);
  EXPECT_EQ(read->flow->remote_addr->index(), 1u);  // IPv6
  EXPECT_EQ(read->flow->protocol, 17);
  EXPECT_EQ(read->flow->direction, Direction::Outbound);
  EXPECT_TRUE(read->first);
  EXPECT_FALSE(read->last);
  EXPECT_EQ(read->payload.size(), 1200u);

  xpc::Dictionary stats = makeEvent(EventKind::FlowStats, sample_id);
  stats.set_uint64("bytes_in", 10);
  read = readExtensionEvent(stats);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->flow) << "no protocol, no flow description";
  EXPECT_EQ(read->bytes_in, 10u);
  // A count that was not sent reads as 0, so the reader's result does not tell it from a real
  // zero.
  EXPECT_EQ(read->bytes_out, 0u);

  read = readExtensionEvent(flow_event(EventKind::FlowClosed));
  ASSERT_TRUE(read);
  // With only a protocol sent, the other flow fields stay empty and the direction falls back to
  // Any. An absent port is empty, unlike a port sent as a string, which reads as 0.
  EXPECT_EQ(read->flow, (FlowFields{.audit_token = std::nullopt, .remote_port = std::nullopt,
                                    .hostname = std::nullopt, .remote_addr = std::nullopt, .protocol = 17,
                                    .direction = Direction::Any}));
}

// The event is read in an inner scope and checked after its dictionary has gone, so payload and
// token must be copies. Keeping views into the dictionary would leave them dangling here.
TEST(AgentSide, AnEventsBytesOutliveItsDictionary) {
  std::optional<ExtensionEvent> read;
  const std::vector<std::uint8_t> token = bytes(32, 3);
  {
    xpc::Dictionary event = makeEvent(EventKind::TlsHello, sample_id);
    addFlowFields(SocketFlow{.identifier = sample_id, .sourceAppAuditToken = token,
                             .sourceProcessAuditToken = std::nullopt, .remoteFlowEndpoint = Endpoint{"192.0.2.1", 443},
                             .remoteHostname = std::nullopt, .socketProtocol = 6, .direction = Direction::Outbound},
                  event);
    setData(event, "payload", bytes(517, 9));
    auto r = readExtensionEvent(event);
    ASSERT_TRUE(r) << r.error();
    read = std::move(*r);
  }
  EXPECT_EQ(read->payload, bytes(517, 9));
  // Both levels are checked before the token is dereferenced; a failed assertion ends the test at
  // once.
  ASSERT_TRUE(read->flow && read->flow->audit_token);
  EXPECT_EQ(*read->flow->audit_token, token);
}

TEST(AgentSide, OddValuesReadByTheirRules) {
  struct Case {
    const char* label;
    std::function<void(xpc::Dictionary&)> change;
    std::function<void(const ExtensionEvent&)> check;
  };
  // These values are odd but do not make the event unreadable. A port has to fit 16 bits: 65535 is
  // kept, while 65536 gives no port and does not wrap to 0. An address must have a known length,
  // so 8 bytes give none. A token needs 24 bytes for its pid to be whole: 24 bytes of 1 give
  // 0x01010101, and 23 give no pid.
  const Case cases[] = {
      {"port 65536", [](auto& e) { e.set_uint64("remote_port", 65536); },
       [](const auto& r) { EXPECT_FALSE(r.flow->remote_port); }},
      {"port 65535", [](auto& e) { e.set_uint64("remote_port", 65535); },
       [](const auto& r) { EXPECT_EQ(r.flow->remote_port, 65535); }},
      {"port of another type", [](auto& e) { e.set_string("remote_port", "443"); },
       [](const auto& r) { EXPECT_EQ(r.flow->remote_port, 0); }},
      {"8-byte address", [](auto& e) { setData(e, "remote_addr", bytes(8)); },
       [](const auto& r) { EXPECT_FALSE(r.flow->remote_addr); }},
      {"upper-case direction", [](auto& e) { e.set_string("direction", "OUT"); },
       [](const auto& r) { EXPECT_EQ(r.flow->direction, Direction::Any); }},
      {"protocol of another type", [](auto& e) { e.set_uint64("protocol", 6); },
       [](const auto& r) { EXPECT_EQ(r.flow->protocol, 0); }},
      {"24-byte token", [](auto& e) { setData(e, "audit_token", bytes(24, 1)); },
       [](const auto& r) { EXPECT_EQ(r.flow->pid(), 0x01010101u); }},
      {"23-byte token", [](auto& e) { setData(e, "audit_token", bytes(23, 1)); },
       [](const auto& r) { EXPECT_FALSE(r.flow->pid()); }},
      {"lower-case id", [](auto& e) { e.set_string("id", "12345678-9abc-def0-0fed-cba987654321"); },
       [](const auto& r) { EXPECT_EQ(r.id, sample_id); }},
      {"id without dashes", [](auto& e) { e.set_string("id", "123456789abcdef00fedcba987654321"); },
       [](const auto& r) { EXPECT_EQ(r.id, sample_id); }},
      {"short id", [](auto& e) { e.set_string("id", "+00-ff"); },
       [](const auto& r) {
         // An id is read as one hexadecimal number: a leading plus and the dashes are dropped, and
         // a short number is filled with zeros on the left. So "+00-ff" is 0xff in the last byte.
         // Leading zeros do not count towards the 32 digits, which is why 40 of them before a full
         // id do no harm.
         FlowUuid ff;
         ff.bytes[15] = 0xff;
         EXPECT_EQ(r.id, ff);
       }},
      {"zeros before 32 digits, and within them",
       [](auto& e) { e.set_string("id", std::string(40, '0') + "-123456789abcdef0-0fedcba987654321"); },
       [](const auto& r) { EXPECT_EQ(r.id, sample_id); }},
      {"only zeros", [](auto& e) { e.set_string("id", "-00-0"); },
       [](const auto& r) { EXPECT_EQ(r.id, FlowUuid{}); }},
      {"bools of another type", [](auto& e) { e.set_uint64("first", 1); },
       [](const auto& r) { EXPECT_FALSE(r.first); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new event for each case, so a change does not carry over to the next.
    xpc::Dictionary e = flow_event(EventKind::QuicDatagrams);
    c.change(e);
    auto read = readExtensionEvent(e);
    ASSERT_TRUE(read) << read.error();
    c.check(*read);
  }
}

TEST(AgentSide, RejectsEventsWithoutTheirRequiredKeys) {
  struct Case {
    std::function<void(xpc::Dictionary&)> change;
    std::string error;
  };
  // The texts are compared whole, including how the bad value is quoted and escaped. An id needs
  // at least one digit, at most 32 after its leading zeros, and no plus except at the very start:
  // "--", 33 times f and "+1+2" each break one of these. A time of 1 << 63 is one more than the
  // largest signed 64-bit number and is refused instead of turning negative.
  const Case cases[] = {
      {[](auto& e) { e = xpc::Dictionary{}; }, "missing `id`"},
      {[](auto& e) { e.set_uint64("id", 1); }, "missing `id`"},
      {[](auto& e) { e.set_string("id", "x\"y\\"); }, "bad id \"x\\\"y\\\\\""},
      {[](auto& e) { e.set_string("id", std::string(33, 'f')); }, "bad id \"" + std::string(33, 'f') + "\""},
      {[](auto& e) { e.set_string("id", "--"); }, "bad id \"--\""},
      {[](auto& e) { e.set_string("id", "-+"); }, "bad id \"-+\""},
      {[](auto& e) { e.set_string("id", "+1+2"); }, "bad id \"+1+2\""},
      {[](auto& e) {
         // Built from nothing, since makeEvent would put in the time that has to be absent here.
         xpc::Dictionary d;
         d.set_string("id", sample_text);
         d.set_string("kind", "flow_new");
         e = d;
       },
       "missing `time_ms`"},
      {[](auto& e) { e.set_uint64("time_ms", std::uint64_t{1} << 63); }, "bad `time_ms`"},
      // A signed number where an unsigned one belongs is not a zero.
      {[](auto& e) { e.set_int64("time_ms", 1234); }, "bad `time_ms`"},
      {[](auto& e) { e.set_int64("remote_port", 443); }, "bad `remote_port`"},
      {[](auto& e) {
         e = flow_event(EventKind::FlowStats);
         e.set_int64("bytes_in", 10);
       },
       "bad `bytes_in`"},
      {[](auto& e) {
         // The byte counts are checked in a closing event as well as in a statistics event.
         e = makeEvent(EventKind::FlowClosed, sample_id);
         e.set_int64("bytes_out", 10);
       },
       "bad `bytes_out`"},
      {[](auto& e) {
         // Has an id and a time but no kind, so the kind is the only thing left to complain about.
         xpc::Dictionary d;
         d.set_string("id", sample_text);
         d.set_uint64("time_ms", 1);
         e = d;
       },
       "unknown kind None"},
      {[](auto& e) { e.set_string("kind", "hello"); }, "unknown kind Some(\"hello\")"},
      {[](auto& e) {
         // Has kind, id and time, and lacks only the protocol that this kind requires.
         xpc::Dictionary d = makeEvent(EventKind::NoName, sample_id);
         e = d;
       },
       "missing `protocol`"},
  };
  for (const Case& c : cases) {
    // Each case starts from an event that has its required keys, so the error can only come from
    // the change made to it.
    xpc::Dictionary e = flow_event(EventKind::FlowNew);
    c.change(e);
    auto read = readExtensionEvent(e);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  // The same bare event that is refused for NoName is accepted for these kinds: whether protocol
  // is required depends on the kind.
  EXPECT_TRUE(readExtensionEvent(makeEvent(EventKind::DnsResponse, sample_id))) << "DNS answers carry no flow";
  EXPECT_TRUE(readExtensionEvent(makeEvent(EventKind::QuicDatagrams, sample_id)))
      << "QUIC datagrams need their flow only for what their payload yields";
}

}  // namespace
}  // namespace sorvanel_extension
