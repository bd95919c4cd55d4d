// The extension's fixed names: its log channel and its dispatch queues.
#pragma once

#include <string_view>

#include "platform/log/log.h"

namespace sorvanel_extension {

inline constexpr std::string_view log_subsystem = "no.halvdrune.sorvanel";
inline constexpr std::string_view log_category = "events";

inline constexpr std::string_view events_queue_label = "no.halvdrune.sorvanel.events";
inline constexpr std::string_view replies_queue_label = "no.halvdrune.sorvanel.replies";
inline constexpr std::string_view pending_queue_label = "no.halvdrune.sorvanel.pending";

// The process's log channel, on the program's default sink.
const sorvanel_platform::log::Logger& extension_log();

}  // namespace sorvanel_extension
