/*
 * Translates between DNS wire format and the message types, in both directions. Parsing walks the
 * header, questions and records with one DnsReader and gives up the whole message at the first
 * malformed part. Writing collects questions and records in two separate buffers, and bytes() puts
 * the header with their counts in front. Names are written in full, without compression, though
 * compressed ones are read.
 */
#include "platform/mdns/message.h"

#include "platform/mdns/dns_reader.h"

namespace sorvanel_platform::mdns {

namespace {

constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kResponseFlags = 0x8400;  // a response, authoritative

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
}

// Encodes each label as a length byte and its text, with a zero byte at the end: {"a", "local"}
// takes 2 + 6 + 1 = 9 bytes. The name is built apart, so a refused one leaves out untouched.
bool put_name(std::vector<std::uint8_t>& out, const Labels& name) {
  std::vector<std::uint8_t> wire;
  for (const std::string& label : name) {
    // A zero length would end the name early, and lengths above 63 would set the top bits that
    // mark a compression pointer.
    if (label.empty() || label.size() > 63) return false;
    wire.push_back(static_cast<std::uint8_t>(label.size()));
    wire.insert(wire.end(), label.begin(), label.end());
  }
  wire.push_back(0);
  // The limit counts the length bytes and the closing zero too.
  if (wire.size() > 255) return false;
  out.insert(out.end(), wire.begin(), wire.end());
  return true;
}

// The entries of TXT data: length-prefixed strings, each "key=value" or a
// bare "key"; empty strings and strings with an empty key are skipped.
std::optional<std::vector<TxtEntry>> read_txt(std::span<const std::uint8_t> data) {
  std::vector<TxtEntry> out;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t len = data[at];
    if (at + 1 + len > data.size()) return std::nullopt;
    const std::string text(reinterpret_cast<const char*>(data.data() + at + 1), len);
    at += 1 + len;
    // Splits at the first "=" only, so "a=b=c" has the value "b=c". "k=" has an empty value, while
    // a bare "k" has none.
    const std::size_t eq = text.find('=');
    TxtEntry entry{text.substr(0, eq), std::nullopt};
    if (eq != std::string::npos) entry.value = text.substr(eq + 1);
    if (!entry.key.empty()) out.push_back(std::move(entry));
  }
  return out;
}

// One record at the reader's position; `skip` set for a type of no interest.
std::optional<Record> read_record(DnsReader& r, bool& skip) {
  Record rec;
  auto name = r.name();
  const auto type = r.u16();
  const auto klass = r.u16();
  const auto ttl = r.u32();
  const auto length = r.u16();
  // A failed read gives none, so one check after the whole fixed part is enough.
  if (!name || !type || !klass || !ttl || !length) return std::nullopt;
  const std::size_t start = r.pos();
  // Taking the data in one piece checks its length and leaves the reader at the next record, which
  // is all that a skipped type needs.
  const auto data = r.bytes(*length);
  if (!data) return std::nullopt;
  const std::size_t end = r.pos();
  rec.name = std::move(*name);
  rec.type = *type;
  rec.ttl = *ttl;
  skip = false;
  switch (*type) {
    case kTypeA:
    case kTypeAaaa:
      if (data->size() != (*type == kTypeA ? 4u : 16u)) return std::nullopt;
      rec.address.assign(data->begin(), data->end());
      return rec;
    case kTypeTxt: {
      auto txt = read_txt(*data);
      if (!txt) return std::nullopt;
      rec.txt = std::move(*txt);
      return rec;
    }
    case kTypePtr:
    case kTypeSrv: {
      // Goes back and reads through the message's own reader, because compression pointers count
      // from the start of the message and not of the data.
      r.seek(start);
      if (*type == kTypeSrv) {
        const auto priority = r.u16();
        const auto weight = r.u16();
        const auto port = r.u16();
        if (!priority || !weight || !port) return std::nullopt;
        rec.port = *port;
      }
      auto target = r.name();
      // A name must end within its record's data. For a compressed name, pos() stands just after
      // the first pointer, not where the pointer led.
      if (!target || r.pos() > end) return std::nullopt;
      rec.target = std::move(*target);
      // Passes over bytes left after the target, so that the next record is read from its true
      // start.
      r.seek(end);
      return rec;
    }
    default:
      skip = true;
      return rec;
  }
}

}  // namespace

// Splits at each dot after dropping trailing ones: "_ipp._tcp.local." gives three labels. There is
// no escaping, so a label that itself contains a dot must be given as Labels directly. A doubled
// dot inside yields an empty label, which put_name refuses.
Labels labels_of(std::string_view dotted) {
  Labels out;
  while (dotted.ends_with('.')) dotted.remove_suffix(1);
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    out.emplace_back(dotted.substr(0, dot));
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<Message> parse_message(std::span<const std::uint8_t> bytes) {
  DnsReader r(bytes);
  Message msg;
  const auto id = r.u16();
  const auto flags = r.u16();
  const auto qd = r.u16();
  const auto an = r.u16();
  const auto ns = r.u16();
  const auto ar = r.u16();
  if (!id || !flags || !qd || !an || !ns || !ar) return std::nullopt;
  // The top bit of the flags tells a response from a query.
  msg.response = (*flags & 0x8000) != 0;
  for (std::uint16_t i = 0; i < *qd; ++i) {
    auto name = r.name();
    const auto type = r.u16();
    // The two skipped bytes are the question's class.
    if (!name || !type || !r.skip(2)) return std::nullopt;
    msg.questions.push_back(Question{std::move(*name), *type});
  }
  // Answer, authority and additional records share one layout and end up in one list. The sum is
  // taken in size_t, as three 16-bit counts can reach 196605. A count larger than the message
  // holds ends at the first failed read.
  const std::size_t records = std::size_t{*an} + *ns + *ar;
  for (std::size_t i = 0; i < records; ++i) {
    bool skip = false;
    auto rec = read_record(r, skip);
    if (!rec) return std::nullopt;
    if (!skip) msg.records.push_back(std::move(*rec));
  }
  return msg;
}

bool MessageWriter::add_question(const Labels& name, std::uint16_t type) {
  // Assembled apart, so that a refused name leaves neither stray bytes nor a wrong count.
  std::vector<std::uint8_t> q;
  if (!put_name(q, name)) return false;
  put16(q, type);
  put16(q, kClassIn);
  question_bytes_.insert(question_bytes_.end(), q.begin(), q.end());
  ++questions_;
  return true;
}

bool MessageWriter::add_record(const Labels& owner, std::uint16_t type, std::uint32_t ttl,
                               const std::vector<std::uint8_t>& data) {
  // The data length must fit its 16-bit field.
  if (data.size() > 0xffff) return false;
  std::vector<std::uint8_t> rec;
  if (!put_name(rec, owner)) return false;
  put16(rec, type);
  put16(rec, kClassIn);
  put32(rec, ttl);
  put16(rec, static_cast<std::uint16_t>(data.size()));
  rec.insert(rec.end(), data.begin(), data.end());
  record_bytes_.insert(record_bytes_.end(), rec.begin(), rec.end());
  ++records_;
  return true;
}

bool MessageWriter::add_ptr(const Labels& owner, std::uint32_t ttl, const Labels& target) {
  std::vector<std::uint8_t> data;
  // The target is encoded first; if it is refused, no record is added.
  return put_name(data, target) && add_record(owner, kTypePtr, ttl, data);
}

bool MessageWriter::add_srv(const Labels& owner, std::uint32_t ttl, std::uint16_t port,
                            const Labels& target) {
  std::vector<std::uint8_t> data;
  // Priority and weight, both zero, come before the port, in the order read_record expects.
  put16(data, 0);
  put16(data, 0);
  put16(data, port);
  return put_name(data, target) && add_record(owner, kTypeSrv, ttl, data);
}

bool MessageWriter::add_txt(const Labels& owner, std::uint32_t ttl, const std::vector<TxtEntry>& entries) {
  std::vector<std::uint8_t> data;
  for (const TxtEntry& e : entries) {
    const std::string text = e.value ? e.key + "=" + *e.value : e.key;
    // Each string has a single length byte in front, so key, "=" and value together may take 255
    // bytes.
    if (text.size() > 255) return false;
    data.push_back(static_cast<std::uint8_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  // No entries still give one empty string, a lone zero byte, which read_txt skips when reading it
  // back.
  if (data.empty()) data.push_back(0);
  return add_record(owner, kTypeTxt, ttl, data);
}

bool MessageWriter::add_address(const Labels& owner, std::uint32_t ttl, std::span<const std::uint8_t> address) {
  if (address.size() != 4 && address.size() != 16) return false;
  // The address length alone picks the record type: 4 bytes make an A record, 16 an AAAA.
  return add_record(owner, address.size() == 4 ? kTypeA : kTypeAaaa, ttl, {address.begin(), address.end()});
}

std::vector<std::uint8_t> MessageWriter::bytes() const {
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, response_ ? kResponseFlags : 0);
  put16(out, static_cast<std::uint16_t>(questions_));
  // Records count as answers in a response and as additional records in a query: two records give
  // the last three counts 2, 0, 0 or 0, 0, 2. Their bytes follow the questions either way, so only
  // the counts differ.
  put16(out, static_cast<std::uint16_t>(response_ ? records_ : 0));
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(response_ ? 0 : records_));
  out.insert(out.end(), question_bytes_.begin(), question_bytes_.end());
  out.insert(out.end(), record_bytes_.begin(), record_bytes_.end());
  return out;
}

}  // namespace sorvanel_platform::mdns
