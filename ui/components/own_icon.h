// The program's own icon: two 128 x 128 PNG pictures, one for each
// appearance, embedded in the program.
#pragma once

#include <QByteArray>

namespace Sorvanel::components {

// The encoded picture of the appearance. Read once per process (safe
// against concurrent first calls) and shared by every later call.
QByteArray own_icon(bool dark);

}  // namespace Sorvanel::components
