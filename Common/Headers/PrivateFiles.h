// Files of the user's certificate stores and key containers: folders 0700,
// files 0600, every write atomic and durable (a file without a name in the
// same folder, written, flushed, then linked into place and its folder
// flushed: see UnnamedFile.h). Failures throw std::system_error with errno,
// a failed flush a FlushError; their texts name the step ("flush" for a
// failed flush) and the file within the home folder (".quori-signer/MY"),
// never the home folder's own path ("~" for the home folder itself).
#pragma once

#include "FileDescriptor.h"
#include "UnnamedFile.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quori {

// A failed flush: the entry named is in place, but not known to be on disk.
class FlushError : public std::system_error {
 public:
  using std::system_error::system_error;
};

class PrivateFiles {
 public:
  // The largest file read: far more than a certificate, its properties or a
  // key takes.
  static constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

  // Creates folder and its missing parents with mode 0700, and makes sure
  // the way to it is on disk, inside userFolder: the folder of the user's
  // that folder lies in (the home folder, XDG_CONFIG_HOME), or folder itself
  // when it is a folder of the user's that the host makes when it is missing
  // (the desktop). A folder this call makes is flushed into its parent; so is
  // every folder below userFolder on the way to folder that it finds made
  // (by a process killed before its flush: the host's own folders). A folder
  // of the user's that it finds made, userFolder itself and those above it,
  // is never flushed into its parent, which the user may not be able to open.
  // folder must be userFolder or lie inside it (std::invalid_argument
  // otherwise, before anything is made). A failure leaves none of the
  // (empty) folders this call made.
  static void ensureFolder(const std::string& folder, const std::string& userFolder);
  // Creates folder (mode 0700) in its existing parent and flushes it into the
  // parent: true when made, false when an entry of that name exists already.
  // A folder whose parent cannot be flushed is removed again (it is empty)
  // before the failure is thrown.
  static bool makeFolder(const std::string& folder);
  // Flushes every folder on the way from folder up to userFolder into its
  // parent: folder's entry, its parent's and so on, userFolder's own entry
  // excluded (see ensureFolder). folder must be userFolder or lie inside it
  // (std::invalid_argument otherwise, before anything is flushed). An entry
  // this process has flushed once (here or in makeFolder) is not flushed
  // again.
  static void syncIntoParents(const std::string& folder, const std::string& userFolder);
  // Replaces (or creates) path with bytes, atomically, mode 0600.
  static void writeAtomically(const std::string& path, const std::string& bytes);

  // Files that get their names together: each is written complete (mode
  // 0600, flushed) without a name, and all are given their names, replacing
  // what bears them, only once every one is written. A failure or a process
  // killed before then leaves none of them. Failures throw std::system_error
  // with errno.
  class Batch {
   public:
    // Writes bytes into a new file of path's folder that is to be named path.
    void write(const std::string& path, const std::string& bytes);
    // The same in the open folder folderFd, the file to be named name there;
    // path names it in messages. The caller keeps folderFd open until the
    // Batch is gone.
    void writeAt(int folderFd, const std::string& name, const std::string& path,
                 const std::string& bytes);
    // Gives every file written its name, in order.
    void publish();

   private:
    struct File {
      std::string path;
      std::string name;
      std::unique_ptr<UnnamedFile> file;
    };
    std::vector<File> files_;
  };

  // Creates path with bytes, complete or not at all, mode 0600; an existing
  // file is never replaced (std::system_error with EEXIST).
  static void createExclusively(const std::string& path, const std::string& bytes);
  // The whole file, or nothing when it does not exist. Anything but a regular
  // file (a FIFO, a device, a link to one) and a file of more than
  // kMaxFileBytes throw at once (see readRegularFile).
  static std::optional<std::string> read(const std::string& path);
  static bool exists(const std::string& path);
  // Names of the entries of folder (no "." or ".."); empty when it does not exist.
  static std::vector<std::string> list(const std::string& folder);
  // Removes a file; false when there was none.
  static bool remove(const std::string& path);
  // Removes an empty folder; false when there was none.
  static bool removeFolder(const std::string& folder);
  // Removes the files of folder that bear the names of this class's temporary
  // files (".tmp-XXXXXX"): what a process killed while writing left behind
  // where a file could not be written without a name. Call it only while no
  // other writer of the folder can be at work (under the folder's lock).
  static void removeTemporaryFiles(const std::string& folder);
};

// One folder of PrivateFiles held open for reading many of its files: each
// name is looked up in the folder itself, not along the whole path again.
// Failures throw std::system_error with errno.
class PrivateFolder {
 public:
  // Opens folder; a folder that does not exist gives one with no entries.
  explicit PrivateFolder(const std::string& folder);

  // Names of the entries (no "." or "..").
  std::vector<std::string> list() const;
  // The whole file of that name, or nothing when it does not exist; read as
  // PrivateFiles::read reads. name is an entry's name: one holding '/'
  // throws std::invalid_argument.
  std::optional<std::string> read(const std::string& name) const;

 private:
  std::string path_;
  FileDescriptor fd_;
};

}  // namespace quori
