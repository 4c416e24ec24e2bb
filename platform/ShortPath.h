// The short (8.3) form of a path, which Linux does not have.
#pragma once

#include <string>

namespace platform {

// The path itself when it names something that exists (stat succeeds), else
// "" (as GetShortPathNameA fails for a path that does not exist). No length
// limit; a path holding a NUL byte names nothing.
std::string shortPathName(const std::string& path);

}  // namespace platform
