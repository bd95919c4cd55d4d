// mDNS messages as the querier reads and writes them: the questions and
// resource records of one message (answers, authority and additional
// records alike), and a writer for questions and records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mdns/browser.h"

namespace sorvanel_platform::mdns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;

// A name as its labels; a dotted text splits at every dot.
using Labels = std::vector<std::string>;
Labels labels_of(std::string_view dotted);

struct Question {
  std::string name;  // labels joined by ".", no trailing dot
  std::uint16_t type = 0;
};

struct Record {
  std::string name;  // the owner, labels joined by ".", no trailing dot
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  std::string target;                 // PTR and SRV
  std::uint16_t port = 0;             // SRV
  std::vector<TxtEntry> txt;          // TXT
  std::vector<std::uint8_t> address;  // A (4 bytes) and AAAA (16 bytes)
};

struct Message {
  bool response = false;
  std::vector<Question> questions;
  // Records of the types above; others are skipped.
  std::vector<Record> records;
};

// None when the message is cut short or malformed anywhere.
std::optional<Message> parse_message(std::span<const std::uint8_t> bytes);

// Builds one message without name compression. A name that cannot be
// written (an empty label, a label over 63 bytes, a name over 255 bytes)
// makes the add fail and leaves the message as it was.
class MessageWriter {
 public:
  explicit MessageWriter(bool response) : response_(response) {}

  bool add_question(const Labels& name, std::uint16_t type);
  bool add_ptr(const Labels& owner, std::uint32_t ttl, const Labels& target);
  bool add_srv(const Labels& owner, std::uint32_t ttl, std::uint16_t port, const Labels& target);
  bool add_txt(const Labels& owner, std::uint32_t ttl, const std::vector<TxtEntry>& entries);
  bool add_address(const Labels& owner, std::uint32_t ttl, std::span<const std::uint8_t> address);

  std::size_t questions() const { return questions_; }
  // The length of bytes().
  std::size_t size() const { return 12 + question_bytes_.size() + record_bytes_.size(); }
  std::vector<std::uint8_t> bytes() const;

 private:
  bool add_record(const Labels& owner, std::uint16_t type, std::uint32_t ttl,
                  const std::vector<std::uint8_t>& data);

  bool response_;
  std::size_t questions_ = 0;
  std::size_t records_ = 0;
  std::vector<std::uint8_t> question_bytes_;
  std::vector<std::uint8_t> record_bytes_;
};

}  // namespace sorvanel_platform::mdns
