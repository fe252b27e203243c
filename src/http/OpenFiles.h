#pragma once

namespace http {

// Raises this process's soft limit of open files to its hard limit, so that connections are
// not refused for want of files long before the connection cap. Returns the soft limit now
// in force.
long raiseOpenFileLimit();

} // namespace http
