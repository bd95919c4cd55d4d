/*
 * Starts the updater program and exits with updater_main's result.
 */
#include "updater/updater.h"

int main() { return sorvanel_updater::updater_main(); }
