/*
 * Checks the JSON lines exchanged with the prompt in both directions, the words and Base64 text
 * inside them, and the wording used to report a line that can't be read. Encoding tests compare
 * whole lines, so member order and the choice between null and absence are part of what they fix.
 * Decoding tests build their input from one minimal question, then add or replace members to reach
 * a single rule at a time. Refusals are matched on part of the error text, which makes that
 * wording something a change to the decoder has to keep. The sample question serves as input to
 * several encoding tests, so changing its values changes their expected lines too.
 */
#include "prompt/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "prompt/base64.h"

namespace sorvanel_prompt::protocol {
namespace {

using ::testing::HasSubstr;

// The smallest question text that reads: only the members it can't do without.
constexpr std::string_view kMinimalQuestion =
    R"({"id":3,"app_name":"curl","ip":"10.0.0.1","port":80,"protocol":"tcp","reason":"r","risk":"low"})";

// The question text goes in verbatim and is not parsed here, so a case can pass malformed JSON, or
// two questions joined by a comma to get a list of two.
std::string queue_with(std::string_view question) {
  return R"({"type":"queue","questions":[)" + std::string(question) + "]}";
}

// The minimal question with `members` added after its last member.
std::string minimal_with(std::string_view members) {
  // Dropping the closing brace lets the new members follow the old ones. `members` must hold at
  // least one member and no leading comma, or the result is not valid JSON. Nothing is replaced:
  // adding "id":4 leaves "id":3 in place, which is how the duplicate case is made.
  std::string q(kMinimalQuestion);
  q.pop_back();
  return q + "," + std::string(members) + "}";
}

TEST(Encode, FromPromptMessagesHaveTheirMembersInOrder) {
  EXPECT_EQ(encode_from_prompt(Ready{}), R"({"type":"ready"})");
  EXPECT_EQ(encode_from_prompt(Response{.id = 7,
                                        .verdict = Verdict::Allow,
                                        .scope = Scope::Destination,
                                        .duration = Duration::Once}),
            R"({"type":"answer","id":7,"verdict":"allow","scope":"destination","duration":"once"})");
  // The largest 64-bit id must come out digit for digit. A double holds integers exactly only up
  // to 2^53, so passing the id through one would change its last digits.
  EXPECT_EQ(encode_from_prompt(Response{.id = std::numeric_limits<std::uint64_t>::max(),
                                        .verdict = Verdict::Ask,
                                        .scope = Scope::App,
                                        .duration = Duration::Always}),
            R"({"type":"answer","id":18446744073709551615,"verdict":"ask","scope":"app","duration":"always"})");
  EXPECT_EQ(encode_from_prompt(Dismiss{.id = 7}), R"({"type":"dismiss","id":7})");
}

TEST(Encode, QueueWritesNullForAbsentTextsAndLeavesOutAbsentIcons) {
  // An empty queue still writes its "questions" array, because the decoder refuses a queue message
  // without that member.
  EXPECT_EQ(encode_to_prompt(ToPrompt{}), R"({"type":"queue","questions":[]})");

  // The two kinds of absence differ on the wire: a missing path or host is written as null, while
  // a missing icon leaves no member at all. An empty ip is a present text and stays "".
  Question bare = Question::demo();
  bare.app_path.reset();
  bare.host.reset();
  bare.ip = "";
  EXPECT_EQ(encode_to_prompt(ToPrompt{.questions = {bare}}),
            R"({"type":"queue","questions":[{"id":1,"app_name":"Safari","app_path":null,"host":null,)"
            R"("ip":"","port":443,"protocol":"tcp","kind":"site","reason":"First connection to this host",)"
            R"("risk":"elevated","flows":1,"similar":0,"remaining_ms":30000}]})");
}

TEST(Encode, QuestionWithIconsSitesAndEscapes) {
  // The space after \x01 is needed: a hex escape takes every hex digit that follows, so "\x01caf"
  // would swallow the letters. The icon bytes FB FF are the bits 111110 111111 1111, padded with
  // 00 to a third group, which gives "+/8=" and so covers both symbols of the alphabet as well as
  // padding.
  Question q{
      .id = 18446744073709551615u,
      .app_name = "Tab\there \"quoted\" back\\slash\nnew\x01 caf\xC3\xA9 \xF0\x9F\x94\xA5",
      .app_path = "/Applications/Caf\xC3\xA9.app",
      .app_icon = Bytes{0x00, 0x01, 0x02, 0x03, 0xFF},
      .host = "example.org",
      .host_icon = Bytes{0xFB, 0xFF},
      .ip = "2001:db8::1",
      .port = 65535,
      .protocol = "ip protocol 132",
      .kind = AppKind{.sites = {Site{.name = "a.example", .icon = Bytes{0x61}}, Site{.name = "b", .icon = std::nullopt}}},
      .reason = "No rule is about this app yet",
      .risk = Risk::High,
      .flows = 4294967295u,
      .similar = 2,
      .remaining_ms = 0,
  };
  const std::string line = encode_to_prompt(ToPrompt{.questions = {q}});
  // Only quotes, backslashes and control characters are escaped; é and the emoji stay as raw
  // UTF-8. The second site has no icon, so its object holds just the name.
  EXPECT_EQ(line,
            R"({"type":"queue","questions":[{"id":18446744073709551615,)"
            R"("app_name":"Tab\there \"quoted\" back\\slash\nnew\u0001 café 🔥",)"
            R"("app_path":"/Applications/Café.app","app_icon":"AAECA/8=","host":"example.org",)"
            R"("host_icon":"+/8=","ip":"2001:db8::1","port":65535,"protocol":"ip protocol 132",)"
            R"("kind":{"app":{"sites":[{"name":"a.example","icon":"YQ=="},{"name":"b"}]}},)"
            R"("reason":"No rule is about this app yet","risk":"high","flows":4294967295,)"
            R"("similar":2,"remaining_ms":0}]})");
  // Reading the line back must restore every field, including the largest id and the raw icon
  // bytes.
  EXPECT_EQ(decode_to_prompt(line), ToPrompt{.questions = {q}});
}

TEST(Encode, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  Question q = Question::demo();
  // FF can't occur in UTF-8, and C3 opens a two-byte sequence that "(" can't continue. Each
  // becomes one U+FFFD, and the "(" must survive and not be swallowed as the second byte of the
  // broken sequence.
  q.app_name = "bad\xFF\xC3(end";
  const std::string line = encode_to_prompt(ToPrompt{.questions = {q}});
  // The literal is in pieces because a raw string would keep \xEF as four characters; the middle
  // piece has to be an ordinary one.
  EXPECT_THAT(line, HasSubstr(R"("app_name":"bad)" "\xEF\xBF\xBD\xEF\xBF\xBD" R"((end")"));
  const auto back = decode_to_prompt(line);
  ASSERT_TRUE(back) << back.error();
  // The replacement loses information: what reads back is the repaired text, not the bytes that
  // were encoded.
  EXPECT_EQ(back->questions[0].app_name, "bad\xEF\xBF\xBD\xEF\xBF\xBD(end");
}

TEST(Encode, EveryFromPromptMessageReadsBack) {
  // Id 0 is included because it is an ordinary id, not a sign that the id is absent.
  const FromPrompt messages[] = {
      Ready{},
      Dismiss{.id = 0},
      Response{.id = 9, .verdict = Verdict::Deny, .scope = Scope::App, .duration = Duration::Today},
  };
  for (const FromPrompt& m : messages) {
    EXPECT_EQ(decode_from_prompt(encode_from_prompt(m)), m) << encode_from_prompt(m);
  }
}

TEST(Decode, MissingOptionalMembersTakeTheirDefaults) {
  const auto queue = decode_to_prompt(queue_with(kMinimalQuestion));
  ASSERT_TRUE(queue) << queue.error();
  ASSERT_EQ(queue->questions.size(), 1u);
  const Question& q = queue->questions[0];
  EXPECT_EQ(q.kind, Kind{SiteKind{}});
  // A question that says nothing of its flows stands for one, whereas the other counts start at
  // zero.
  EXPECT_EQ(q.flows, 1u);
  EXPECT_EQ(q.similar, 0u);
  EXPECT_EQ(q.remaining_ms, 0u);
  EXPECT_FALSE(q.app_path);
  EXPECT_FALSE(q.host);
  EXPECT_FALSE(q.app_icon);
  EXPECT_FALSE(q.host_icon);

  // For these four members null means the same as leaving them out. That doesn't hold for the
  // counts: "flows":null is refused further down.
  const auto with_nulls = decode_to_prompt(queue_with(minimal_with(
      R"("app_path":null,"host":null,"app_icon":null,"host_icon":null)")));
  ASSERT_TRUE(with_nulls) << with_nulls.error();
  EXPECT_EQ(*with_nulls, *queue);
}

TEST(Decode, AcceptedLines) {
  struct Case {
    std::string line;
    std::size_t questions;
  };
  // The members may come in either order, so the decoder can't rely on having seen "type" before
  // "questions". Spaces, tabs and carriage returns around the value are allowed, which lets a line
  // ending in \r\n through once its \n is cut off. A site kind may be null or an empty object, and
  // an app kind may list no sites. The last case repeats the same question, id included: the
  // decoder doesn't require ids to be unique.
  const Case cases[] = {
      {R"({"type":"queue","questions":[]})", 0},
      {R"({"questions":[],"type":"queue"})", 0},
      {" \t{\"type\":\"queue\",\"questions\":[]} \t\r ", 0},
      // Unknown members are skipped whatever they hold, at every level.
      {R"({"type":"queue","version":[1,{"x":null}],"questions":[]})", 0},
      {queue_with(minimal_with(R"("colour":{"deep":[1.5,-2,"x"]})")), 1},
      {queue_with(minimal_with(R"("kind":{"app":{"sites":[{"name":"n","extra":1e9}],"more":true}})")), 1},
      {queue_with(minimal_with(R"("kind":{"app":{"sites":[]}})")), 1},
      {queue_with(minimal_with(R"("kind":{"site":null})")), 1},
      {queue_with(minimal_with(R"("kind":{"site":{}})")), 1},
      {queue_with(minimal_with(R"("remaining_ms":18446744073709551615,"flows":4294967295)")), 1},
      {queue_with(std::string(kMinimalQuestion) + "," + std::string(kMinimalQuestion)), 2},
  };
  for (const Case& c : cases) {
    const auto queue = decode_to_prompt(c.line);
    // The assertion ends the whole test at the first refused line, before its value is used, so
    // later cases don't run until that one is mended.
    ASSERT_TRUE(queue) << c.line << ": " << queue.error();
    EXPECT_EQ(queue->questions.size(), c.questions) << c.line;
  }
}

TEST(Decode, StringEscapesAreUndone) {
  std::string q(kMinimalQuestion);
  q.replace(q.find(R"("curl")"), 6, R"("caf\u00e9 \ud83d\udd25 \"q\" \/ \\ \n")");
  const auto escaped = decode_to_prompt(queue_with(q));
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->questions[0].app_name, "caf\xC3\xA9 \xF0\x9F\x94\xA5 \"q\" / \\ \n");
}

TEST(Decode, FromPromptSkipsMembersItsTypeDoesNotUse) {
  // An id of the wrong type does no harm here, because a ready message has no id to read. A member
  // is checked against its expected type only once the message type calls for it, wherever "type"
  // stands in the line.
  EXPECT_EQ(decode_from_prompt(R"({"id":"x","type":"ready"})"), FromPrompt{Ready{}});
  EXPECT_EQ(decode_from_prompt(R"({"type":"dismiss","verdict":5,"id":4})"), FromPrompt{Dismiss{.id = 4}});
  EXPECT_EQ(decode_from_prompt(
                R"({"duration":"today","scope":"app","verdict":"deny","id":2,"type":"answer","why":{}})"),
            FromPrompt(Response{.id = 2, .verdict = Verdict::Deny, .scope = Scope::App,
                                .duration = Duration::Today}));
}

// Lines the prompt refuses, with a part of the error that names the fault.
TEST(Decode, RefusedQueueLines) {
  // `error` need only occur somewhere in the message, so a case can leave out the position or the
  // list of expected words.
  struct Case {
    std::string line;
    std::string error;
  };
  // Numbers are judged by how they are written: 1.0, 1e3 and -0 are refused though their values
  // are whole, and 18446744073709551616, one above the 64-bit limit, must not wrap to 0. Base64
  // must be canonical. In "AB==" the two letters give 12 bits, 000000 000001; eight make the byte
  // and the last four, 0001, are left over and not zero. "AAB=" leaves 01 in the same way.
  // Duplicates are refused even inside a member that is otherwise skipped. A vertical tab is not
  // JSON whitespace, so it counts as trailing text.
  const Case cases[] = {
      {"", "the document is empty at line 1, column 1"},
      {"{}", "missing member \"type\" at line 1, column 1"},
      {"[]", "expected a message object, found an array"},
      {R"({"type":"Queue","questions":[]})", "\"type\": unknown word \"Queue\", expected \"queue\""},
      {R"({"type":"answer","questions":[]})", "unknown word \"answer\""},
      {R"({"type":5,"questions":[]})", "\"type\": expected a string, found 5"},
      {R"({"type":"queue"})", "missing member \"questions\""},
      {R"({"type":"queue","questions":{}})", "\"questions\": expected an array, found an object"},
      {R"({"type":"queue","questions":[7]})", "\"questions\": expected an object, found 7"},
      // Text after the value.
      {R"({"type":"queue","questions":[]}x)", "the document root must not be followed by other values"},
      {R"({"type":"queue","questions":[]} {})", "must not be followed"},
      {std::string(R"({"type":"queue","questions":[]})") + '\0', "unexpected NUL byte after the value"},
      {R"({"type":"queue","questions":[]})" "\x0b", "must not be followed"},
      // A member given twice, at any level.
      {R"({"type":"queue","type":"queue","questions":[]})", "duplicate member \"type\""},
      {R"({"type":"queue","questions":[],"x":{"a":1,"b":2,"a":3}})", "duplicate member \"a\""},
      {queue_with(minimal_with(R"("id":4)")), "duplicate member \"id\""},
      // Integers: range, sign, fraction and exponent.
      {queue_with(minimal_with(R"("flows":4294967296)")), "\"flows\": expected an integer from 0 to 4294967295, found 4294967296"},
      {queue_with(minimal_with(R"("similar":-1)")), "\"similar\": expected an integer from 0 to 4294967295, found -1"},
      {queue_with(minimal_with(R"("remaining_ms":18446744073709551616)")), "found 18446744073709551616"},
      {queue_with(minimal_with(R"("remaining_ms":-0)")), "found -0"},
      {queue_with(minimal_with(R"("remaining_ms":1.0)")), "found 1.0"},
      {queue_with(minimal_with(R"("remaining_ms":1e3)")), "found 1e3"},
      {queue_with(minimal_with(R"("remaining_ms":"5")")), "\"remaining_ms\": expected an integer from 0 to 18446744073709551615, found a string"},
      {queue_with(minimal_with(R"("flows":null)")), "\"flows\": expected an integer from 0 to 4294967295, found null"},
      // Base64 of the icons.
      {queue_with(minimal_with(R"("app_icon":"AAECAw")")), "\"app_icon\": invalid base64: its length 6 is not a multiple of 4"},
      {queue_with(minimal_with(R"("app_icon":"AB==")")), "\"app_icon\": invalid base64: the last character before the padding carries bits that are not zero"},
      {queue_with(minimal_with(R"("host_icon":"AAB=")")), "\"host_icon\": invalid base64: the last character before the padding"},
      {queue_with(minimal_with(R"("host_icon":"AA*A")")), "'*' is not a base64 character at offset 2"},
      {queue_with(minimal_with(R"("host_icon":"AA A")")), "byte 0x20 is not a base64 character"},
      {queue_with(minimal_with(R"("host_icon":"AA==AAAA")")), "padding '=' before the end at offset 2"},
      {queue_with(minimal_with(R"("host_icon":"====")")), "padding '=' before the end at offset 0"},
      {queue_with(minimal_with(R"("host_icon":5)")), "\"host_icon\": expected base64 text or null, found 5"},
      // Words and kinds.
      {queue_with(minimal_with(R"("kind":"app")")), "\"kind\": \"app\" must be an object that holds its sites"},
      {queue_with(minimal_with(R"("kind":"Site")")), "\"kind\": unknown word \"Site\", expected \"site\" or \"app\""},
      {queue_with(minimal_with(R"("kind":{})")), "\"kind\": expected an object with one member, found 0"},
      {queue_with(minimal_with(R"("kind":{"site":null,"app":{"sites":[]}})")), "expected an object with one member, found 2"},
      {queue_with(minimal_with(R"("kind":{"host":null})")), "\"kind\": unknown word \"host\""},
      {queue_with(minimal_with(R"("kind":{"site":{"a":1}})")), "\"site\": expected null or an empty object, found an object"},
      {queue_with(minimal_with(R"("kind":{"site":false})")), "\"site\": expected null or an empty object, found false"},
      {queue_with(minimal_with(R"("kind":{"app":{}})")), "missing member \"sites\""},
      {queue_with(minimal_with(R"("kind":{"app":null})")), "\"app\": expected an object, found null"},
      {queue_with(minimal_with(R"("kind":{"app":{"sites":[{"icon":null}]}})")), "missing member \"name\""},
      {queue_with(minimal_with(R"("kind":{"app":{"sites":[{"name":"n","icon":"A"}]}})")), "\"icon\": invalid base64"},
      {queue_with(minimal_with(R"("kind":[])")), "\"kind\": expected \"site\" or an object, found an array"},
      // Texts.
      {queue_with(minimal_with(R"("app_path":5)")), "\"app_path\": expected a string or null, found 5"},
      {queue_with(R"({"id":3,"app_name":null,"ip":"","port":80,"protocol":"tcp","reason":"r","risk":"low"})"),
       "\"app_name\": expected a string, found null"},
      {queue_with(R"({"id":3,"app_name":"a","ip":"","port":80,"protocol":"tcp","reason":{},"risk":"low"})"),
       "\"reason\": expected a string, found an object"},
      {queue_with(R"({"id":3,"app_name":"a","ip":"","port":80,"protocol":"tcp","reason":"r","risk":"Low"})"),
       "\"risk\": unknown word \"Low\", expected \"low\", \"elevated\" or \"high\""},
      {queue_with(R"({"id":3,"app_name":"a","ip":"","port":80,"protocol":"tcp","reason":"r"})"),
       "missing member \"risk\""},
      {queue_with(R"({"app_name":"a","ip":"","port":80,"protocol":"tcp","reason":"r","risk":"low"})"),
       "missing member \"id\""},
      {queue_with(minimal_with(R"("host":"\udc00")")), "a string that is not valid UTF-8"},
      {queue_with(minimal_with(R"("host":"\ud800")")), "surrogate"},
      {queue_with(minimal_with("\"host\":\"tab\there\"")), "control character in a string"},
      {queue_with(minimal_with("\"host\":\"\xC3\x28\"")), "a string that is not valid UTF-8"},
      {queue_with(minimal_with("\"h\xFFst\":1")), "a member name that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const auto queue = decode_to_prompt(c.line);
    ASSERT_FALSE(queue) << c.line;
    EXPECT_THAT(queue.error(), HasSubstr(c.error)) << c.line;
  }
}

TEST(Decode, PortRange) {
  const auto with_port = [](std::string_view port) {
    std::string q(kMinimalQuestion);
    // The 9 is the length of "port":80 with its quotes, so the old value goes and no duplicate
    // member arises.
    q.replace(q.find("\"port\":80"), 9, "\"port\":" + std::string(port));
    return decode_to_prompt(queue_with(q));
  };
  const auto top = with_port("65535");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->questions[0].port, 65535);
  // 65536 is the first value that doesn't fit 16 bits; narrowing it before the range check would
  // turn it into port 0.
  EXPECT_THAT(with_port("65536").error(),
              HasSubstr("\"port\": expected an integer from 0 to 65535, found 65536"));
  EXPECT_THAT(with_port("-1").error(), HasSubstr("found -1"));
}

TEST(Decode, ErrorsTellWhereTheFaultIs) {
  const std::string line = queue_with(minimal_with(R"("remaining_ms":1.0)"));
  // find() counts from 0 and columns from 1. If the 1 is at index i, the final 0 is at index i +
  // 2, which is column i + 3.
  const std::size_t column = line.find("1.0") + 3;  // the last character of the number
  EXPECT_THAT(decode_to_prompt(line).error(),
              HasSubstr("found 1.0 at line 1, column " + std::to_string(column)));

  // The position is that of the second "type", at the closing quote of its name. rfind() gives
  // index 31 for the opening quote, the closing one is at index 36, and that is column 37.
  const std::string twice = R"({"type":"queue","questions":[],"type":"queue"})";
  EXPECT_THAT(decode_to_prompt(twice).error(),
              HasSubstr("duplicate member \"type\" at line 1, column " +
                        std::to_string(twice.rfind("\"type\"") + 6)));

  // The stray brace is at index 29, hence column 30. Here the whole error is compared, so nothing
  // may be added before or after it.
  EXPECT_EQ(decode_to_prompt(R"({"type":"queue","questions":[}])").error(),
            "invalid value at line 1, column 30");
}

TEST(Decode, RefusedFromPromptLines) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Each direction has its own set of type words, so a queue message is refused here just as an
  // answer is refused by decode_to_prompt(). Words are case-sensitive, and an answer must carry
  // all its members: unlike the counts of a question, a scope has no default.
  const Case cases[] = {
      {R"({"type":"queue","questions":[]})", "unknown word \"queue\", expected \"ready\", \"answer\" or \"dismiss\""},
      {R"({"type":"Ready"})", "unknown word \"Ready\""},
      {R"({"type":"dismiss"})", "missing member \"id\""},
      {R"({"type":"dismiss","id":1.5})", "\"id\": expected an integer"},
      {R"({"type":"answer","id":1,"verdict":"allow","duration":"once"})", "missing member \"scope\""},
      {R"({"type":"answer","id":1,"verdict":"block","scope":"app","duration":"once"})",
       "\"verdict\": unknown word \"block\", expected \"allow\", \"deny\" or \"ask\""},
      {R"({"type":"answer","id":1,"verdict":"allow","scope":"App","duration":"once"})",
       "\"scope\": unknown word \"App\", expected \"destination\" or \"app\""},
      {R"({"type":"answer","id":1,"verdict":"allow","scope":"app","duration":"forever"})",
       "\"duration\": unknown word \"forever\", expected \"once\", \"today\" or \"always\""},
      {R"({"type":"ready","type":"ready"})", "duplicate member \"type\""},
  };
  for (const Case& c : cases) {
    const auto message = decode_from_prompt(c.line);
    ASSERT_FALSE(message) << c.line;
    EXPECT_THAT(message.error(), HasSubstr(c.error)) << c.line;
  }
}

TEST(Decode, DeepNestingInAnUnknownMemberIsRead) {
  // A reader that called itself once per bracket could run out of stack at this depth. The
  // brackets are balanced, so the line is valid JSON and has to be accepted, not just survived.
  const std::size_t depth = 100000;
  const std::string line = R"({"type":"queue","questions":[],"deep":)" + std::string(depth, '[') +
                           std::string(depth, ']') + "}";
  EXPECT_TRUE(decode_to_prompt(line));
}

TEST(UnreadableMessageLine, QuotesTheLineAndAddsTheError) {
  const std::string line = "{}";
  // The result ends in its own newline, ready to be written out as it is. An empty line still
  // shows as a pair of quotes, which keeps it visible in the report.
  EXPECT_EQ(unreadable_message_line(line, decode_to_prompt(line).error()),
            "sorvanel-prompt: unreadable message \"{}\": missing member \"type\" at line 1, column 1\n");
  EXPECT_EQ(unreadable_message_line("", "the document is empty at line 1, column 1"),
            "sorvanel-prompt: unreadable message \"\": the document is empty at line 1, column 1\n");
}

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(quoted(R"({"type":"Queue"})"), R"("{\"type\":\"Queue\"}")");
  EXPECT_EQ(quoted("a\\b\tc\rd\ne"), R"("a\\b\tc\rd\ne")");
  EXPECT_EQ(quoted(std::string_view("\0\x01\x1f\x7f", 4)), R"("\0\u{1}\u{1f}\u{7f}")");
  // C2 85 encodes U+0085, a control character, and is escaped by its code point. C2 A0 is U+00A0,
  // a no-break space, which is not a control character and stays as it is.
  EXPECT_EQ(quoted("caf\xC3\xA9 \xC2\x85 \xC2\xA0"), "\"caf\xC3\xA9 \\u{85} \xC2\xA0\"");
  // Unlike the JSON encoder, which writes U+FFFD, quoting keeps the value of a byte that is not
  // UTF-8, so the report shows what really arrived.
  EXPECT_EQ(quoted("bad\xFF"), R"("bad\xff")");
}

TEST(Words, EveryWordReadsBack) {
  // These lists are written by hand: a new enumerator is not covered until it is added to its
  // list.
  for (Risk r : {Risk::Low, Risk::Elevated, Risk::High}) EXPECT_EQ(risk_from_word(to_word(r)), r);
  for (Verdict v : {Verdict::Allow, Verdict::Deny, Verdict::Ask}) {
    EXPECT_EQ(verdict_from_word(to_word(v)), v);
  }
  for (Scope s : {Scope::Destination, Scope::App}) EXPECT_EQ(scope_from_word(to_word(s)), s);
  for (Duration d : {Duration::Once, Duration::Today, Duration::Always}) {
    EXPECT_EQ(duration_from_word(to_word(d)), d);
  }
  EXPECT_FALSE(risk_from_word("Low"));
  // The word depends only on which alternative the Kind holds; an app without sites still gives
  // "app".
  EXPECT_EQ(to_word(Kind{AppKind{}}), "app");
  EXPECT_EQ(to_word(Kind{SiteKind{}}), "site");
}

TEST(QuestionDemo, IsTheSampleQuestion) {
  const Question q = Question::demo();
  EXPECT_EQ(q.id, 1u);
  EXPECT_EQ(q.app_name, "Safari");
  EXPECT_EQ(q.app_path, "/Applications/Safari.app");
  // This has to come before the size check, which dereferences the optional host.
  ASSERT_TRUE(q.host);
  EXPECT_EQ(q.host->size(), 14u);
  EXPECT_EQ(q.ip.size(), 12u);
  EXPECT_EQ(q.port, 443);
  EXPECT_EQ(q.kind, Kind{SiteKind{}});
  EXPECT_EQ(q.reason, "First connection to this host");
  EXPECT_EQ(q.risk, Risk::Elevated);
  EXPECT_EQ(q.remaining_ms, 30000u);
  EXPECT_FALSE(q.app_icon);
  EXPECT_FALSE(q.host_icon);
}

}  // namespace
}  // namespace sorvanel_prompt::protocol

namespace sorvanel_prompt::protocol {
namespace {

TEST(Base64, StandardVectorsBothWays) {
  // The lengths 0 to 6 reach each remainder modulo 3, and so no padding, two signs and one. For
  // "f", 0x66 is 01100110: 011001 is 25, "Z", and 10 filled up to 100000 is 32, "g", followed by
  // two padding signs.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    const Bytes bytes(plain.begin(), plain.end());
    // append_base64() adds to what the string already holds, so each vector needs a fresh one.
    std::string encoded;
    append_base64(encoded, bytes);
    EXPECT_EQ(encoded, text);
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
  // This takes every byte value through both functions, including those from 0x80 up, which a
  // signed char would turn negative. As 256 is 85 times 3 plus 1, the text also ends in a padded
  // group.
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string encoded;
  append_base64(encoded, all);
  EXPECT_EQ(decode_base64(encoded), all);
}

}  // namespace
}  // namespace sorvanel_prompt::protocol
