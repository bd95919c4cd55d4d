/*
 * Runs the prompt's reader, writer and two ready-made transports over real pipes and checks what
 * crosses them in both directions. A test plays the other program: it writes message lines into
 * one pipe, reads answers or error text from others, and holds the channel ends a message loop
 * would hold. Pipes and threads have to be wound up in order, because a drain ends when the write
 * end is closed and a join waits until the thread has seen its input or channel end. The last two
 * tests need no channel: they check the command-line switch and the memory bound of the line
 * reader.
 */
#include "prompt/transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "prompt/demo.h"
#include "prompt/line_reader.h"

namespace sorvanel_prompt::transport {
namespace {

using protocol::Dismiss;
using protocol::FromPrompt;
using protocol::Question;
using protocol::Ready;
using protocol::Response;
using protocol::ToPrompt;
using ::testing::ElementsAre;

// A pipe whose ends close with the test.
struct Pipe {
  // -1 marks an end that is closed, so closing it again does nothing.
  int read = -1;
  int write = -1;

  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    // Forgetting the number lets the destructor run after a test has closed this end itself. A
    // second close could hit an unrelated descriptor that has been given the same number since.
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  // A write may take only part of the data, so the loop goes on with the rest. It blocks while the
  // pipe is full: input larger than the pipe needs a reader running at the other end. A failed
  // ASSERT leaves this helper, not the test that called it.
  void put(std::string_view data) const {
    while (!data.empty()) {
      const ssize_t n = ::write(write, data.data(), data.size());
      ASSERT_GT(n, 0);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the write end is closed.
  std::string drain() const {
    // Call this after closing the write end; while that is open, read waits for more instead of
    // returning 0.
    std::string all;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(read, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }
  // Reads until `count` lines have come.
  std::vector<std::string> lines(std::size_t count) const {
    // Takes one byte at a time, so that nothing after the last wanted line end leaves the pipe and
    // a later call finds it. The lines keep their "\n". If the input ends early, an unfinished
    // line is dropped.
    std::vector<std::string> lines;
    std::string pending;
    char c = 0;
    while (lines.size() < count && ::read(read, &c, 1) == 1) {
      pending += c;
      if (c == '\n') lines.push_back(std::exchange(pending, {}));
    }
    return lines;
  }
};

const std::string kEmptyQueue = R"({"type":"queue","questions":[])" "}";

// The text has no line end; the tests add the one they want to try.
std::string queue_of(std::uint64_t id) {
  Question q = Question::demo();
  q.id = id;
  return protocol::encode_to_prompt(ToPrompt{.questions = {q}});
}

std::vector<std::uint64_t> first_ids(std::vector<ToPrompt> messages) {
  std::vector<std::uint64_t> ids;
  // An empty queue shows as 0, which is why the tests number their questions from 1.
  for (const ToPrompt& m : messages) ids.push_back(m.questions.empty() ? 0 : m.questions[0].id);
  return ids;
}

std::vector<ToPrompt> drain(QuestionReceiver& questions) {
  std::vector<ToPrompt> all;
  while (auto m = questions.try_recv()) all.push_back(std::move(*m));
  return all;
}

// Runs the reader over `input` to its end; returns what it sent and what it
// wrote on standard error.
struct ReadResult {
  std::vector<ToPrompt> messages;
  std::string errors;
  bool closed = false;
};

ReadResult read_all(std::string_view input) {
  Pipe in;
  Pipe err;
  auto [sender, receiver] = sorvanel_core::Channel<ToPrompt>::open();
  // The reader has to run before the input is written: a pipe holds a limited amount, and put()
  // would block on a long line.
  std::thread reader(read_prompt_input, in.read, err.write, std::move(sender));
  // Drained alongside, so that long error lines cannot hold up the reader.
  std::string errors;
  std::thread error_reader([&] { errors = err.drain(); });
  in.put(input);
  in.close_write();
  // Once the reader is joined, what it sent is in the channel, so the try_recv loop below cannot
  // run ahead of it. The error pipe may be closed only now, as the reader writes to it until it
  // ends.
  reader.join();
  err.close_write();
  error_reader.join();
  ReadResult result{.messages = drain(receiver), .errors = std::move(errors)};
  // The drain above stops on an empty channel as well as on a closed one. Asking once more tells
  // which it was.
  result.closed = receiver.try_recv().error() == sorvanel_core::Channel<ToPrompt>::Empty::Closed;
  return result;
}

TEST(ReadPromptInput, TakesLineEndsAndWhiteSpaceAroundTheValue) {
  const ReadResult result = read_all(queue_of(1) + "\n" +      // "\n"
                                     queue_of(2) + "\r\n" +    // "\r\n"
                                     queue_of(3) + " \t\n" +   // spaces and tabs after it
                                     " " + queue_of(4) + "\n" +
                                     queue_of(5) + "\r");      // last line, "\r" alone
  EXPECT_EQ(result.errors, "");
  EXPECT_THAT(first_ids(result.messages), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_TRUE(result.closed);
}

TEST(ReadPromptInput, ReportsUnreadableLinesAndGoesOn) {
  const ReadResult result = read_all(queue_of(1) + "\n" +
                                     "\n" +                                  // empty line
                                     R"({"type":"Queue","questions":[]})" "\r\n" +
                                     queue_of(2) + " " + queue_of(3) + "\n" +  // two values
                                     queue_of(4));                           // no line end
  // A line with two values is refused whole, so neither 2 nor 3 arrives.
  EXPECT_THAT(first_ids(result.messages), ElementsAre(1, 4));
  const std::string quoted_two = protocol::quoted(queue_of(2) + " " + queue_of(3));
  // Columns count from 1. In the second message the text before "Queue" fills columns 1 to 8 and
  // the quoted word 9 to 15, so the error points at its closing quote. In the third, the first
  // value is followed by a space, which puts the second value at its size plus 2.
  EXPECT_EQ(result.errors,
            "sorvanel-prompt: unreadable message \"\": the document is empty at line 1, column 1\n"
            "sorvanel-prompt: unreadable message \"{\\\"type\\\":\\\"Queue\\\",\\\"questions\\\":[]}\": "
            "\"type\": unknown word \"Queue\", expected \"queue\" at line 1, column 15\n"
            "sorvanel-prompt: unreadable message " + quoted_two +
            ": the document root must not be followed by other values at line 1, column " +
            std::to_string(queue_of(2).size() + 2) + "\n");
}

TEST(ReadPromptInput, InputThatIsNotUtf8EndsTheReaderAndSaysWhere) {
  // 0xC3 opens a two-byte character, but 0x28 cannot continue one. The six good bytes before it
  // are {"x":" and the valid queue 2 after it must not arrive.
  const ReadResult result = read_all(queue_of(1) + "\n" + "{\"x\":\"\xC3\x28\"}\n" + queue_of(2) + "\n");
  EXPECT_EQ(result.errors,
            "sorvanel-prompt: what was read is not UTF-8 text: a line holds a bad byte after its first 6 bytes; "
            "nothing more is read\n");
  EXPECT_THAT(first_ids(result.messages), ElementsAre(1));
  EXPECT_TRUE(result.closed);
}

TEST(ReadPromptInput, RefusesLinesOverTheBoundAndGoesOn) {
  // A queue padded with spaces to exactly the longest line is still read.
  std::string longest = queue_of(2);
  longest.resize(protocol::kLongestLine, ' ');
  // One byte over the bound. The line end does not count towards it, since the padded queue plus
  // "\n" is accepted.
  const std::string too_long(protocol::kLongestLine + 1, 'x');
  const ReadResult result = read_all(queue_of(1) + "\n" + too_long + "\n" + longest + "\n" + queue_of(3) + "\n" +
                                     too_long);  // the input ends inside it
  EXPECT_THAT(first_ids(result.messages), ElementsAre(1, 2, 3));
  const std::string refused = "sorvanel-prompt: unreadable message: the line is longer than " +
                              std::to_string(protocol::kLongestLine) + " bytes; skipped to its end\n";
  // Refused twice: once between good lines and once where the input ends without a line end.
  EXPECT_EQ(result.errors, refused + refused);
  EXPECT_TRUE(result.closed);
}

TEST(ReadPromptInput, InputClosedBeforeAnyMessageClosesTheChannel) {
  const ReadResult result = read_all("");
  EXPECT_TRUE(result.messages.empty());
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(result.closed);
}

TEST(ReadPromptInput, LongLinesArriveWhole) {
  ToPrompt big;
  for (std::uint64_t id = 1; id <= 12; ++id) {
    Question q = demo::question();
    q.id = id;
    big.questions.push_back(std::move(q));
  }
  const std::string line = protocol::encode_to_prompt(big);
  // Keeps the test meaningful: the line must be far larger than one read or a default Linux pipe
  // can hold, so that it arrives in pieces.
  ASSERT_GT(line.size(), 200'000u);
  const ReadResult result = read_all(line + "\n" + kEmptyQueue + "\n");
  EXPECT_EQ(result.errors, "");
  ASSERT_EQ(result.messages.size(), 2u);
  EXPECT_EQ(result.messages[0], big);
  EXPECT_TRUE(result.messages[1].questions.empty());
}

TEST(ReadPromptInput, EndsWhenTheMessageLoopIsGone) {
  Pipe in;
  Pipe err;
  auto [sender, receiver] = sorvanel_core::Channel<ToPrompt>::open();
  { auto gone = std::move(receiver); }
  std::thread reader(read_prompt_input, in.read, err.write, std::move(sender));
  in.put(kEmptyQueue + "\n");
  // The input stays open: the failed send alone ends the reader.
  reader.join();
  // Closed after the join on purpose. Closing it earlier would let the end of input stop the
  // reader and hide a failed send that did not.
  in.close_write();
  err.close_write();
  EXPECT_EQ(err.drain(), "");
}

TEST(WritePromptOutput, WritesOneFlushedLinePerMessageUntilTheSendersAreGone) {
  Pipe out;
  auto [sender, receiver] = sorvanel_core::Channel<FromPrompt>::open();
  // Without a question sender the writer has no channel to close, so a dismissal is just another
  // line.
  std::thread writer(write_prompt_output, out.write, std::move(receiver), std::nullopt);
  sender.send(Ready{});
  // Each line is there before the next message is sent.
  EXPECT_THAT(out.lines(1), ElementsAre("{\"type\":\"ready\"}\n"));
  // Only the id is set; the expected line below also pins the defaults of the other fields.
  sender.send(Response{.id = 7});
  sender.send(Dismiss{.id = 8});
  EXPECT_THAT(out.lines(2),
              ElementsAre("{\"type\":\"answer\",\"id\":7,\"verdict\":\"allow\",\"scope\":\"destination\","
                          "\"duration\":\"once\"}\n",
                          "{\"type\":\"dismiss\",\"id\":8}\n"));
  sender.release();
  writer.join();
}

TEST(WritePromptOutput, AClosedOutputLosesMessagesButNotTheWriter) {
  Pipe out;
  // With no reader left, writes to the pipe fail.
  out.close_read();
  auto [sender, receiver] = sorvanel_core::Channel<FromPrompt>::open();
  auto [questions, question_receiver] = sorvanel_core::Channel<ToPrompt>::open();
  // The writer now holds the only question sender, so the Closed below can come only from the
  // writer letting go of it.
  std::thread writer(write_prompt_output, out.write, std::move(receiver), std::move(questions));
  sender.send(Ready{});
  sender.send(Dismiss{.id = 1});
  // The dismissal was handled, though its line went nowhere.
  EXPECT_EQ(question_receiver.recv().error(), sorvanel_core::Channel<ToPrompt>::Empty::Closed);
  sender.release();
  writer.join();
}

TEST(StdioTransport, CarriesQueuesInAndAnswersOut) {
  Pipe in;
  Pipe out;
  Pipe err;
  TransportPair pair = start_stdio_transport({.in = in.read, .out = out.write, .err = err.write});
  in.put(queue_of(5) + "\n");
  auto first = pair.questions.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->questions.at(0).id, 5u);

  pair.answers.send(Dismiss{.id = 5});
  EXPECT_THAT(out.lines(1), ElementsAre("{\"type\":\"dismiss\",\"id\":5}\n"));

  // A queue followed at once by the end of input is still delivered.
  in.put(kEmptyQueue + "\n");
  in.close_write();
  auto last = pair.questions.recv();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->questions.empty());
  EXPECT_EQ(pair.questions.recv().error(), sorvanel_core::Channel<ToPrompt>::Empty::Closed);
  // Answers never end the stdio transport; dropping the senders ends the writer.
  pair.answers.release();
}

TEST(DemoTransport, ShowsTheDemoQuestionAndEndsAfterTheFirstDecision) {
  Pipe out;
  TransportPair pair = start_demo_transport(out.write);
  auto queue = pair.questions.recv();
  ASSERT_TRUE(queue);
  EXPECT_THAT(queue->questions, ElementsAre(demo::question()));

  pair.answers.send(Ready{});
  EXPECT_THAT(out.lines(1), ElementsAre("{\"type\":\"ready\"}\n"));
  // TimedOut means empty but still open: Ready is not a decision and must not end the demo.
  EXPECT_EQ(pair.questions.try_recv().error(), sorvanel_core::Channel<ToPrompt>::Empty::TimedOut);

  pair.answers.send(Dismiss{.id = 1});
  // The line is written before the question channel closes.
  EXPECT_EQ(pair.questions.recv().error(), sorvanel_core::Channel<ToPrompt>::Empty::Closed);
  out.close_write();  // only the writer's copy of the descriptor is left open until here
  // The ready line was taken by lines(1) above, so only the dismissal is left.
  EXPECT_EQ(out.drain(), "{\"type\":\"dismiss\",\"id\":1}\n");
  pair.answers.release();
}

TEST(DemoRequested, OnlyTheExactSwitchAnywhereInTheArguments) {
  struct Case {
    std::vector<std::string_view> args;
    bool demo;
  };
  const Case cases[] = {
      {{"SorvanelPrompt"}, false},
      {{"SorvanelPrompt", "--demo"}, true},
      {{"--demo"}, true},
      {{"SorvanelPrompt", "-x", "--demo", "y"}, true},
      {{"SorvanelPrompt", "--demo=1"}, false},
      {{"SorvanelPrompt", "--Demo"}, false},
      {{"SorvanelPrompt", "-demo"}, false},
  };
  // The last argument names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(demo_requested(c.args), c.demo) << c.args.back();
}

// The reader holds no more than the bound and one chunk, whatever the
// other side writes, and finds the lines after a long one.
TEST(LineReader, HoldsAtMostTheBoundAndOneChunk) {
  Pipe in;
  // Over a megabyte does not fit in the pipe, so it is written from a thread while the loop below
  // reads.
  std::thread writer([&] {
    in.put("short\n" + std::string(1 << 20, 'x') + "\nnext\n" + std::string(5000, 'y') + "\r\nlast");
    in.close_write();
  });
  // A bound of 1000 bytes and chunks of 64: the buffer may grow to 1000 + 1 + 64 = 1065 bytes,
  // even during the line of 1,048,576.
  protocol::LineReader lines(in.read, 1000, 64);
  using Kind = protocol::LineReader::Kind;
  std::vector<std::string> seen;
  while (true) {
    const auto next = lines.next();
    if (next.kind == Kind::End) break;
    seen.push_back(next.kind == Kind::TooLong ? "(too long)" : std::string(next.line));
    EXPECT_LE(lines.capacity(), 1000u + 1 + 64);
  }
  writer.join();
  // Lines come with their line ends, and a last line without one is still returned.
  EXPECT_THAT(seen, ElementsAre("short\n", "(too long)", "next\n", "(too long)", "last"));
}

}  // namespace
}  // namespace sorvanel_prompt::transport
