// The places the user chose for the files of one repoExportCertificate,
// checked together before any file is written.
#pragma once

#include "FileDescriptor.h"

#include <string>
#include <vector>

namespace QuorivaneLibrary {

// The targets of one export once checked, each with its folder held open
// (O_RDONLY | O_DIRECTORY) until the files are named in it.
class ExportTargets {
 public:
  struct Target {
    std::string path;              // as the user chose it
    std::string name;              // its entry in its folder
    quori::FileDescriptor folder;  // its folder, open
  };

  const std::vector<Target>& targets() const { return targets_; }
  // Judges every target's open folder against the host's own folders again,
  // as checkExportTargets did; throws std::runtime_error as it does.
  void judgeAgain() const;

 private:
  friend ExportTargets checkExportTargets(const std::vector<std::string>& targets);
  std::vector<Target> targets_;
};

// Refuses, before anything is written, targets (the file dialog's answers, one
// per file of an export) that PrivateFiles::Batch could not all name, that
// would leave fewer files than targets, or that the host keeps for itself. A
// target's folder is what precedes its last "/" ("." without one), its name
// what follows. Each folder must be a folder (links followed) that opens and
// in which the user may make entries (access W_OK | X_OK); the folder opened
// must lie outside the host's own folders and the target must not take a
// waiting key pair's name (HostFolders::judgeEntry, which also refuses when
// the host's folders cannot be resolved). Each name must be a name (not
// empty, "." or "..") that is absent from its folder or that of a regular
// file (no symbolic link, folder, FIFO, device or socket), looked up in the
// folder opened. No two targets may name one file: the same folder (the same
// device and inode, whatever path reached it: "/a/b/../x.pfx" and "/a/x.pfx")
// with the same name, or two names of one existing file (hard links). Throws
// std::runtime_error naming the first target refused and why; reads only,
// changes nothing. The folders stay open in the answer, so the files are
// made and named in the folders judged (PrivateFiles::Batch::writeAt); what
// another program changes in them after the check is met only when the files
// are named.
ExportTargets checkExportTargets(const std::vector<std::string>& targets);

}  // namespace QuorivaneLibrary
