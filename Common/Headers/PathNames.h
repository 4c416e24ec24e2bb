// The two halves of a path, split at its last '/' as the file system reads
// it; no lookup, no links resolved.
#pragma once

#include <string>

namespace quori {

// The folder a file of path lies in: what precedes the last '/' ("/" for a
// name right under the root, "." for a bare name).
std::string folderOf(const std::string& path);

// The file's own name: what follows the last '/' (all of a bare name; empty
// when path ends in '/').
std::string fileNameOf(const std::string& path);

// path without the '/' that end it ("/home/ana" for "/home/ana//"); "/"
// stays "/".
std::string withoutTrailingSlashes(std::string path);

}  // namespace quori
