#pragma once

#include "Settings.h"

namespace installer {

// Why these settings cannot be written safely into the files an installation consists of (a
// line break would add lines to the unit or to uninstall.sh; systemd runs no program from a
// folder with quotes or backslashes), or an empty text when they can.
QString unsafeSetting(const Settings& settings);

} // namespace installer
