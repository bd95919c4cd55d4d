// The key that groups the executables of one program.
#pragma once

#include <string>
#include <string_view>

namespace sorvanel_core::query {

// The grouping key of a program: the enclosing ".app" bundle path; else the
// executable path with every "/"-separated component that begins with an
// ASCII digit replaced by "*"; else team and signing identifier joined by "/".
// Compared as plain text; the SQL function app_group computes the same.
struct AppGroup {
  std::string text;

  static AppGroup of(std::string_view team_id, std::string_view signing_id,
                     std::string_view path);

  friend bool operator==(const AppGroup&, const AppGroup&) = default;
  friend auto operator<=>(const AppGroup&, const AppGroup&) = default;
};

}  // namespace sorvanel_core::query

template <>
struct std::hash<sorvanel_core::query::AppGroup> {
  std::size_t operator()(const sorvanel_core::query::AppGroup& g) const noexcept {
    return std::hash<std::string>{}(g.text);
  }
};
