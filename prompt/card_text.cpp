/*
 * Builds the card's wording from a question. The question's kind selects the headline and both
 * buttons, and a site question without a host falls back to its address. Text that needs its first
 * character changed goes through QString, so that a whole code point is handled, and comes back as
 * UTF-8. The functions keep no state, so the same question gives the same texts.
 */
#include "prompt/card_text.h"

#include <QString>
#include <string>

#include "core/net/ip.h"

namespace sorvanel_prompt::view {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) { return text.toStdString(); }

bool is_address(std::string_view name) {
  // A name with a NUL byte is ruled out before parsing and so counts as a plain name.
  return name.find('\0') == std::string_view::npos && sorvanel_core::net::IpAddr::parse(name).has_value();
}

// The 32-bit FNV-1a hash. It depends on the bytes alone, so a name keeps its badge colour from one
// run to the next; the cast stops bytes from 0x80 up being sign-extended.
std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The first character of `text` (a whole code point) and the rest.
std::pair<QString, QString> split_first(std::string_view text) {
  const QString all = q(text);
  // A character outside the basic plane, such as an emoji, takes two UTF-16 units, and cutting
  // between them would leave two broken halves.
  const qsizetype length = all.size() > 1 && all.at(0).isHighSurrogate() && all.at(1).isLowSurrogate() ? 2 : 1;
  return {all.left(length), all.mid(length)};
}

}  // namespace

std::string short_host(std::string_view name) {
  if (is_address(name)) return std::string(name);
  const std::size_t last = name.rfind('.');
  // With the only dot in front, last - 1 would wrap round to the largest value and search the
  // whole name again.
  if (last == std::string_view::npos || last == 0) return std::string(name);
  const std::size_t second = name.rfind('.', last - 1);
  if (second == std::string_view::npos) return std::string(name);
  return std::string(name.substr(second + 1));
}

std::string headline(const protocol::Question& question) {
  if (std::holds_alternative<protocol::AppKind>(question.kind)) {
    return "Give " + question.app_name + " full network access?";
  }
  return question.app_name + " wants to connect to " + short_host(question.host ? *question.host : question.ip);
}

std::string capitalised(std::string_view text) {
  if (text.empty()) return {};
  const auto [first, rest] = split_first(text);
  return utf8(first.toUpper() + rest);
}

Badge initial_badge(std::string_view name) {
  if (name.empty()) return Badge{.hue = 61.0f / 360.0f, .text = "?"};
  return Badge{.hue = static_cast<float>(fnv1a(name) % 360) / 360.0f,
               .text = utf8(split_first(name).first.toUpper())};
}

AnswerButton left_button(const protocol::Kind& kind) {
  // The left button of an app question does not deny: it answers Ask, so neither of that card's
  // buttons gives Deny.
  if (std::holds_alternative<protocol::AppKind>(kind)) return {"Ask per Site", protocol::Verdict::Ask};
  return {"Block", protocol::Verdict::Deny};
}

AnswerButton right_button(const protocol::Kind& kind) {
  if (std::holds_alternative<protocol::AppKind>(kind)) return {"Trust App", protocol::Verdict::Allow};
  return {"Allow", protocol::Verdict::Allow};
}

std::string any_site_label(std::uint32_t similar) {
  return similar > 0 ? "Any site (" + std::to_string(similar) + ")" : std::string("Any site");
}

std::string scope_label(protocol::Scope scope, std::uint32_t similar) {
  return scope == protocol::Scope::Destination ? std::string("This site") : any_site_label(similar);
}

std::string_view duration_label(protocol::Duration duration) {
  switch (duration) {
    case protocol::Duration::Once: return "One time";
    case protocol::Duration::Today: return "Today";
    case protocol::Duration::Always: return "Always";
  }
  return "Always";
}

std::vector<DetailRow> detail_rows(const protocol::Question& question) {
  std::vector<DetailRow> rows;
  rows.push_back({"Why", capitalised(question.reason)});
  // Without a host this row shows the address, which the next row repeats with port and protocol.
  rows.push_back({"Host", question.host ? *question.host : question.ip});
  rows.push_back({"Address", question.ip + ":" + std::to_string(question.port) + " " + question.protocol});
  // A single connection gets no row, so the plural is right whenever the row appears.
  if (question.flows > 1) rows.push_back({"Waiting", std::to_string(question.flows) + " connections"});
  if (question.app_path) rows.push_back({"App", *question.app_path});
  return rows;
}

}  // namespace sorvanel_prompt::view
