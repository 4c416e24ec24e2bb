// A file written before it gets its name: made with O_TMPFILE, it has no name
// while it is written, so a process killed half-way leaves nothing behind.
// Publishing flushes the complete file to disk, links it into place and then
// flushes its folder: a name it is given holds the whole file, after a power
// loss too. Only where the file system cannot make such a file is a hidden
// named one (".tmp-XXXXXX", beside the target) used instead, removed again
// when the file is not published.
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

#include <sys/types.h>

#include <string>

namespace quori {

class UnnamedFile {
 public:
  // The prefix of the hidden names of temporary files (see above).
  static constexpr const char* kTemporaryPrefix = ".tmp-";

  // A new file in folder, open for writing, with mode less the umask; an
  // unopened object when it cannot be made (errno tells why).
  UnnamedFile(const std::string& folder, mode_t mode);
  ~UnnamedFile();  // closes it; an unpublished named file is removed
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Gives the file the name path (in the folder it was made in) when no entry
  // of that name exists; false with errno (EEXIST when one does). The file is
  // on disk before it is named and its folder after: a failure of either
  // flush is a failure (the name may then hold the file, not yet durably).
  bool publishExclusively(const std::string& path);
  // Gives the file the name path, replacing what has that name, atomically;
  // false with errno. The file passes through a hidden name of its own first
  // (see above) and is flushed as publishExclusively flushes it.
  bool publishReplacing(const std::string& path);
  // Closes the file (after publishing): false when the close failed.
  bool close();

  // Whether name is one this class gives temporary files.
  static bool isTemporaryName(const std::string& name);

 private:
  bool linkTo(const std::string& path);
  // Flushes the file's bytes to disk: false with errno.
  bool flush();

  std::string named_;  // the hidden name when no unnamed file could be made
  int fd_ = -1;
};

}  // namespace quori
