// The texts of the question card and its details tip, from the question on
// show: the headline, the answer and menu labels, the letter badge that
// stands in for a missing icon, and the rows of the details tip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prompt/protocol.h"

namespace sorvanel_prompt::view {

// A host name cut to its last two labels ("www.example.com" gives
// "example.com"); an address, or a name with fewer than two dots, as given.
std::string short_host(std::string_view name);

// "{app} wants to connect to {short host}" for a site question (the address
// when there is no host), "Give {app} full network access?" for an app
// question.
std::string headline(const protocol::Question& question);

// `text` with its first character in upper case (the full mapping, which
// may give several characters).
std::string capitalised(std::string_view text);

// The letter badge of a name: its hue (a fraction of the circle) and its
// text, the first character in upper case, or "?" on hue 61/360 for an
// empty name.
struct Badge {
  float hue = 0;
  std::string text;

  friend bool operator==(const Badge&, const Badge&) = default;
};
Badge initial_badge(std::string_view name);

// The two answer buttons, left then right.
struct AnswerButton {
  std::string_view label;
  protocol::Verdict verdict;
};
AnswerButton left_button(const protocol::Kind& kind);
AnswerButton right_button(const protocol::Kind& kind);

// "Any site (3)" for 3 similar questions, "Any site" for none.
std::string any_site_label(std::uint32_t similar);
// "This site" for the destination, else the any-site label.
std::string scope_label(protocol::Scope scope, std::uint32_t similar);
// "One time", "Today" or "Always".
std::string_view duration_label(protocol::Duration duration);

// One row of the details tip.
struct DetailRow {
  std::string_view label;
  std::string value;

  friend bool operator==(const DetailRow&, const DetailRow&) = default;
};
// Why, Host, Address, then Waiting (more than one connection) and App (when
// there is an app path).
std::vector<DetailRow> detail_rows(const protocol::Question& question);

}  // namespace sorvanel_prompt::view
