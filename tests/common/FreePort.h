#pragma once

#include <QtGlobal>

// A loopback port that nobody listened on a moment ago, for a server a test starts.
quint16 freePort();
