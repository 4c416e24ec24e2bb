// The short form of a file name (GetShortPathNameA). Linux file systems have
// no separate short names: a name is its own short form.
#pragma once

#include <string>

namespace platform {

// The path itself when stat finds what it names (a file, a folder, anything),
// else "" (missing, not reachable, or holding a NUL character, which no
// system call could be given). No length limit.
std::string shortPathName(const std::string& path);

}  // namespace platform
