#pragma once

#include <QString>

// The private folders in which uploaded Access files wait for their import. Each is named for
// the process that made it, so that a later start can tell the folders of a running server
// from those that a killed one left behind.
namespace quarn::uploads {

// A new folder readable by this account alone, not removed automatically; empty when it
// cannot be made.
QString makeFolder();

// Removes the upload folders in the temporary folder that belong to this account and to no
// running process (and those of older servers, which carry no process number); returns how
// many went.
int removeLeftBehind();

} // namespace quarn::uploads
