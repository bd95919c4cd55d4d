// The files SQLite keeps for a database: which file a connection reads, and
// whether those files are still the ones under their names.
//
// Nothing here opens or closes any of those files. Closing a descriptor of a
// file drops every POSIX lock the process holds on it, SQLite's included;
// another process then finds no reader and removes the write-ahead log that
// this process goes on writing to.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/sqlite/connection.h"

namespace sorvanel_core::sqlite {

// A descriptor this process already has open on the file `device`/`inode`
// (one of SQLite's own), found among the process's descriptors; -1 when it
// has none. Only for reading what the descriptor tells of its file: another
// thread may close it at any time.
int held_descriptor(dev_t device, ino_t inode);

// Whether the main database file `conn` has open was deleted, or another
// file was put under its name, since `conn` opened it. False for a database
// without a file.
bool main_file_moved(const Connection& conn);

// For a connection inside a transaction on a database in write-ahead-log
// mode, whose log and shared-memory index are open and exist under their
// names for as long as any connection has the database open: a sentence
// naming the first of the database file, its log and its index that was
// deleted or replaced since it was opened; none while all three are in
// place. Writes made while one of them is gone reach no file that other
// processes read.
std::optional<std::string> lost_file(const Connection& conn);

}  // namespace sorvanel_core::sqlite
