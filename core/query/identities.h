// What the reader tells about programs and destinations beside their
// traffic: the signing identity behind each program group, and when a
// group or destination was first and last seen.
#pragma once

#include <optional>
#include <string>

#include "core/event.h"
#include "core/query/app_group.h"

namespace sorvanel_core::query {

// The identity of one program group: the texts of its first apps row by
// id (none where the stored text is empty), and whether every row of the
// group is the operating system vendor's own.
struct AppIdentity {
  AppGroup group;
  std::optional<std::string> team_id;
  std::optional<std::string> signing_id;
  std::optional<std::string> path;
  bool apple = false;

  // Whether the program is one of the operating system's own services (a
  // program without a path is judged by an empty one).
  bool is_apple_system() const;

  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

struct Seen {
  event::Timestamp first_seen;
  event::Timestamp last_seen;

  friend bool operator==(const Seen&, const Seen&) = default;
};

}  // namespace sorvanel_core::query
