#pragma once

#include "FileDescriptor.h"
#include "UnnamedFile.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace QuorivaneLibrary {

// A signature file being written: the bytes go to a file without a name in
// the target's folder, which takes the target's name only when commit()
// succeeds. Until then an existing file of that name is left alone, and a
// failure (or a process killed half-way) leaves no file behind. The target is
// never written through a symbolic link nor replaced unless it is a regular
// file the caller accepts.
//
// The target's folder is opened once, by create(), and held until the file
// is named: every look at the target and every link or rename is made in
// that very folder (fstatat, openat, linkat, renameat), never along its path
// again. The folder held is judged against the host's own folders (see
// HostFolders::judgeEntry) just before the file is named, so a folder made,
// renamed or swapped in meanwhile is met there; until then the file has no
// name anywhere.
class SignatureOutputFile {
 public:
  enum class Commit {
    Written,       // the target now names the new file
    Refused,       // a file there was not accepted; it stays as it was
    NotRegular,    // something other than a regular file is there; it stays
    Unreadable,    // a regular file there could not be opened to be judged; it stays
    InHostFolder,  // the folder is, or lies in, one of the host's own (or cannot be judged)
    Failed,        // the file could not be linked or closed
  };
  // Whether the regular file now at the target, open for reading at
  // existingFd, may be replaced.
  using ReplaceCheck = std::function<bool(int existingFd)>;

  explicit SignatureOutputFile(std::string target);
  ~SignatureOutputFile();  // drops the file unless committed
  SignatureOutputFile(const SignatureOutputFile&) = delete;
  SignatureOutputFile& operator=(const SignatureOutputFile&) = delete;

  // Whether target may be written: it does not exist, or it is a regular
  // file (not a symbolic link, a folder, a device or a pipe).
  static bool targetIsReplaceable(const std::string& target);

  // Opens the target's folder and makes the file in it, without a name;
  // false when either fails.
  bool create();
  bool write(const void* bytes, std::size_t size);
  // Gives the file the target's name, once its folder is judged again (an
  // InHostFolder verdict drops the file). A free name is taken as it is; a file
  // already there is judged by mayReplace through a descriptor of its own,
  // at this moment, and replaced in one step only while the name still holds
  // that very file (another writer's file, appearing meanwhile, is judged in
  // turn). Anything but Written leaves the target as it was.
  Commit commit(const ReplaceCheck& mayReplace);

 private:
  Commit publish(const ReplaceCheck& mayReplace);

  std::string target_;
  std::string name_;              // the target's entry in its folder
  quori::FileDescriptor folder_;  // the target's folder, held from create() on
  std::unique_ptr<quori::UnnamedFile> file_;
};

}  // namespace QuorivaneLibrary
