// The four view choices the main window remembers across launches, kept in
// "ui-state.json" beside the database. Read and written on the UI thread
// only, synchronously, by the owner of each value.
#pragma once

#include <filesystem>
#include <string>

#include "ui/state/time_window.h"

namespace Sorvanel::ui_state {

using state::TimeWindow;

struct UiState {
  bool sidebar_collapsed = false;
  TimeWindow window = TimeWindow::Hour;
  TimeWindow map_window = TimeWindow::Live;
  TimeWindow timeline_window = TimeWindow::Day;

  // The file's values; a missing, unreadable or malformed file, and every
  // value the field does not accept, give the defaults. Anything but a
  // regular file of at most 64 KiB counts as unreadable and is neither
  // waited on nor read. A file that is not exactly in normal form is
  // rewritten in it.
  static UiState load(const std::filesystem::path& database);
  // Writes the normal form to "ui-state.json.tmp" (owner-only) and renames
  // it over "ui-state.json"; a failure is printed on standard error, once,
  // and otherwise ignored.
  static void save(const UiState& state, const std::filesystem::path& database);
  // The compact JSON object with the keys in their fixed order.
  static std::string to_json(const UiState& state);

  // Loads the file, replaces one field and saves only when that field
  // changes; the other fields keep what the file holds.
  template <typename Field>
  static void update(const std::filesystem::path& database, Field UiState::*field, Field value) {
    UiState stored = load(database);
    if (stored.*field == value) return;
    stored.*field = value;
    save(stored, database);
  }

  friend bool operator==(const UiState&, const UiState&) = default;
};

// The state file beside `database`.
std::filesystem::path file_path(const std::filesystem::path& database);

}  // namespace Sorvanel::ui_state
