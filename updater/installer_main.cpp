/*
 * Starts the installer program, handing its command line to installer_main.
 */
#include "platform/update/update.h"

int main(int argc, char** argv) { return sorvanel_platform::update::installer_main(argc, argv); }
