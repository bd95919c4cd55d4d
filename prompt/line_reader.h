// Splits the byte stream of one side of the agent-prompt pipes into lines,
// with a bound on how long a line may be, so that a peer that writes without
// ever ending its line cannot make the reader hold more than the bound.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace sorvanel_prompt::protocol {

// The longest line either side reads, its "\n" not counted: far above any
// list of questions with their icons, and far below what would strain the
// reader's memory.
inline constexpr std::size_t kLongestLine = std::size_t{16} << 20;

// Reads lines from a descriptor it does not own, on the thread that calls
// it. A line longer than the bound is not kept: the reader says so once and
// drops its bytes up to and including its "\n".
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t longest = kLongestLine, std::size_t chunk = 64 * 1024);

  enum class Kind {
    // `line` holds the line with its "\n" (the last line of the input may
    // lack one); the view lasts until the next call.
    Line,
    // A line longer than the bound began here; it is skipped.
    TooLong,
    // The end of the input, or a read error.
    End,
  };
  struct Next {
    Kind kind = Kind::End;
    std::string_view line;
  };
  Next next();

  // The bytes the reader has room for; at most the bound and one chunk.
  std::size_t capacity() const { return buffer_.capacity(); }

 private:
  Next take(std::size_t end);
  // Reads one chunk; false when there is nothing more to read.
  bool fill();

  int fd_;
  std::size_t longest_;
  std::size_t chunk_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // how far a "\n" has been looked for
  bool skipping_ = false;    // inside a line that was too long
  bool over_ = false;        // the input ended or failed
};

}  // namespace sorvanel_prompt::protocol
