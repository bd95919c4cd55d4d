/*
 * Turns raw read() chunks into lines held in one buffer, where start_ marks the first byte not yet
 * handed out and scanned_ the first not yet searched. next() searches, hands out or drops, and
 * calls fill() only when the buffer holds no complete line. A returned view points into that
 * buffer, which the next fill() shifts and may reallocate.
 */
#include "prompt/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sorvanel_prompt::protocol {

LineReader::LineReader(int fd, std::size_t longest, std::size_t chunk)
    : fd_(fd), longest_(longest), chunk_(std::max<std::size_t>(chunk, 1)) {}

LineReader::Next LineReader::next() {
  while (true) {
    const char* base = buffer_.data();
    const void* newline = scanned_ < buffer_.size()
                              ? std::memchr(base + scanned_, '\n', buffer_.size() - scanned_)
                              : nullptr;
    if (newline != nullptr) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - base) + 1;
      if (skipping_) {
        // The rest of the long line ends here; what follows is read anew.
        skipping_ = false;
        start_ = scanned_ = end;
        continue;
      }
      // The "\n" is not counted: with a bound of 4, "abcd\n" has end 5 and is kept, while
      // "abcde\n" is dropped.
      if (end - start_ - 1 > longest_) {
        start_ = scanned_ = end;
        return Next{Kind::TooLong, {}};
      }
      return take(end);
    }
    scanned_ = buffer_.size();
    if (skipping_) {
      buffer_.clear();
      start_ = scanned_ = 0;
    } else if (buffer_.size() - start_ > longest_) {
      skipping_ = true;
      buffer_.clear();
      start_ = scanned_ = 0;
      return Next{Kind::TooLong, {}};
    }
    if (over_) {
      if (skipping_ || start_ == buffer_.size()) return Next{Kind::End, {}};
      return take(buffer_.size());
    }
    // The loop goes round once more after the input ends, so that a last line without "\n" is
    // still handed out before End.
    if (!fill()) over_ = true;
  }
}

LineReader::Next LineReader::take(std::size_t end) {
  const std::string_view line(buffer_.data() + start_, end - start_);
  start_ = scanned_ = end;
  return Next{Kind::Line, line};
}

bool LineReader::fill() {
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    scanned_ -= start_;
    start_ = 0;
  }
  const std::size_t old_size = buffer_.size();
  // Room for the longest line, its "\n" and one chunk at most: grown by
  // hand, as a vector's own growth could double past it.
  if (old_size + chunk_ > buffer_.capacity()) {
    // The cap still leaves room for the read, because next() gets here with at most longest_ bytes
    // unread.
    buffer_.reserve(std::min(std::max(buffer_.capacity() * 2, old_size + chunk_), longest_ + 1 + chunk_));
  }
  buffer_.resize(old_size + chunk_);
  ssize_t n = 0;
  do {
    n = ::read(fd_, buffer_.data() + old_size, chunk_);
  } while (n < 0 && errno == EINTR);
  buffer_.resize(old_size + static_cast<std::size_t>(n > 0 ? n : 0));
  return n > 0;
}

}  // namespace sorvanel_prompt::protocol
