// A file written before it gets its name: made with O_TMPFILE, it has no name
// while it is written, so a process killed half-way leaves nothing behind.
// Publishing flushes the complete file to disk, links it into place and then
// flushes its folder: a name it is given holds the whole file, after a power
// loss too. Only where the file system cannot make such a file is a hidden
// named one (".tmp-XXXXXX", beside the target) used instead, removed again
// when the file is not published.
//
// The file's folder is held open from the start: every name is looked up,
// linked, renamed and removed in that folder itself (openat, linkat,
// renameat), never along its path again, so a folder renamed or swapped for
// another meanwhile cannot redirect the file.
//
// Every hidden name a writer uses is its own: random and created exclusively
// (when the name exists, another is drawn), never derived from the target. A
// writer removes or renames no hidden name but those it made itself, so two
// writers, in one folder or in two, never move or remove each other's file.
// A writer killed between giving its file a hidden name and the final rename
// leaves that name behind; only the host's own folders are swept of such
// files, under the lock that keeps their writers out
// (PrivateFiles::removeTemporaryFiles).
#pragma once

#include "FileDescriptor.h"

#include <sys/types.h>

#include <string>

namespace quori {

class UnnamedFile {
 public:
  // The prefix of the hidden names of temporary files (see above).
  static constexpr const char* kTemporaryPrefix = ".tmp-";

  // The step a failed call stopped at (see failedStep).
  enum class Step {
    None,         // nothing failed
    Create,       // the folder could not be opened or the file made in it
    FlushFile,    // the file's bytes could not be flushed to disk
    Name,         // the file could not be linked or renamed to its name
    FlushFolder,  // the folder could not be flushed after the file was named
  };

  // A new file in folder, open for writing, with mode less the umask; an
  // unopened object when it cannot be made (errno tells why).
  UnnamedFile(const std::string& folder, mode_t mode);
  // The same in the open folder folderFd, which this object uses and does
  // not take over: it must stay open while the object lives.
  UnnamedFile(int folderFd, mode_t mode);
  ~UnnamedFile();  // closes it; an unpublished named file is removed
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The folder the file was made in, open (-1 when it could not be opened).
  int folderFd() const { return folder_; }

  // Gives the file the name name (an entry of its folder) when no entry of
  // that name exists; false with errno (EEXIST when one does). The file is
  // on disk before it is named and its folder after. When the folder's flush
  // fails, the name is taken away again while it still holds this very file:
  // a failure leaves no new name behind.
  bool publishExclusively(const std::string& name);
  // Gives the file the name name, replacing what has that name, atomically;
  // false with errno. The file passes through a hidden name of its own first
  // (see above) and is flushed as publishExclusively flushes it; when the
  // folder's flush fails the name holds the new file (not yet durably), and
  // the call fails all the same.
  bool publishReplacing(const std::string& name);
  // Closes the file (after publishing): false when the close failed.
  bool close();

  // Where the last failed call stopped; Step::None when nothing failed.
  Step failedStep() const { return failed_; }

  // Whether name is one this class gives temporary files.
  static bool isTemporaryName(const std::string& name);

 private:
  void createIn(mode_t mode);
  bool linkTo(const std::string& name);
  // Records step as the failure (errno kept) and answers false.
  bool failAt(Step step);
  // Flushes the file's bytes to disk: false with errno.
  bool flushFile();
  bool flushFolder();

  FileDescriptor ownFolder_;  // the folder, when this object opened it
  int folder_ = -1;
  std::string named_;  // the hidden name when no unnamed file could be made
  int fd_ = -1;
  Step failed_ = Step::None;
};

}  // namespace quori
