/*
 * Builds the logger on the first call, once even when threads race, and returns that instance from
 * then on.
 */
#include "extension/names.h"

#include <string>

namespace sorvanel_extension {

const sorvanel_platform::log::Logger& extension_log() {
  static const sorvanel_platform::log::Logger log(
      std::string(log_subsystem), std::string(log_category),
      sorvanel_platform::log::default_sink(std::string(log_subsystem)));
  return log;
}

}  // namespace sorvanel_extension
