// A private temporary folder for one test, removed with everything in it
// when the test ends: the one the platform's tests use.
#pragma once

#include "platform/testing/temp_dir.h"

namespace sorvanel_core::testing {

using sorvanel_platform::testing::TempDir;

}  // namespace sorvanel_core::testing
