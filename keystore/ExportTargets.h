// The places the user chose for the files of one repoExportCertificate,
// checked together before any file is written.
#pragma once

#include <string>
#include <vector>

namespace QuorivaneLibrary {

// Refuses, before anything is written, targets (the file dialog's answers, one
// per file of an export) that PrivateFiles::Batch could not all name, or that
// would leave fewer files than targets. A target's folder is what precedes its
// last "/" ("." without one), its name what follows. Each folder must be a
// folder (links followed) in which the user may make entries (access W_OK |
// X_OK); each name must be a name (not empty, "." or "..") that is absent
// from its folder or that of a regular file (lstat: no symbolic link, folder,
// FIFO, device or socket). No two targets may name one file: the same folder
// (the same device and inode, whatever path reached it: "/a/b/../x.pfx" and
// "/a/x.pfx") with the same name, or two names of one existing file (hard
// links). Throws std::runtime_error naming the first target refused and why;
// reads only, changes nothing. What another program changes after the check
// is met only when the files are named.
void checkExportTargets(const std::vector<std::string>& targets);

}  // namespace QuorivaneLibrary
