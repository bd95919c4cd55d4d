// Sorvanel: the window app.
#include <QtQml/qqmlextensionplugin.h>

#include "ui/main/start.h"

// Statically linked QML plugins need this import, or the linker may drop their registration.
Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

int main(int argc, char** argv) { return Sorvanel::main::run(argc, argv); }
