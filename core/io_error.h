// The error of a failed file operation.
#pragma once

#include <string>
#include <string_view>

namespace sorvanel_core {

struct IoError {
  // The errno value, 0 when the failure has none.
  int code = 0;
  std::string message;

  // "{what}: {the system's text for err}".
  static IoError from_errno(int err, std::string_view what);

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace sorvanel_core
