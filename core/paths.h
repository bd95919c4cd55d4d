// Where the database lives, and how the files beside it are found.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/io_error.h"

namespace sorvanel_core {

// The support folder, relative to the home directory.
inline constexpr std::string_view kSupportFolder = "Library/Application Support/Sorvanel";
inline constexpr std::string_view kDatabaseFile = "sorvanel.db";

// The database file in the support folder of the user's home directory
// (HOME, else the password database). Creates the folder and any missing
// parent with mode 0700, and takes group and other access away from an
// existing support folder: it holds the user's whole connection history.
// The database file itself is not created or checked.
std::expected<std::filesystem::path, IoError> database_path();

// The file `name` in the folder of the database: the database path with its
// file name replaced. Every file that lives beside the database is found so.
std::filesystem::path beside_database(const std::filesystem::path& database, std::string_view name);

// Writes `bytes` to `path`, creating or truncating it, readable and writable
// by its owner only (open_private).
std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::string_view bytes);

}  // namespace sorvanel_core
