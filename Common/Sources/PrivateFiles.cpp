#include "PrivateFiles.h"
#include "FileDescriptor.h"
#include "PathNames.h"
#include "UserFolders.h"

#include "UnnamedFile.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quori {

namespace {

// Failures name the file as the user's own folders show it: within the home
// folder (".quori-signer/MY"), never the home folder's own path, which a page
// reading the message has no business learning. The cause is taken before
// the name: finding the home folder may reset errno.
[[noreturn]] void fail(int error, const char* what, const std::string& path) {
  throw std::system_error(error, std::generic_category(),
                          what + (" " + UserFolders::withinProfile(path)));
}

// The call just made failed, errno telling why.
[[noreturn]] void fail(const char* what, const std::string& path) {
  const int error = errno;
  fail(error, what, path);
}

// A failed flush, named by the entry it was for.
[[noreturn]] void failFlush(int error, const std::string& path) {
  throw FlushError(error, std::generic_category(), "flush " + UserFolders::withinProfile(path));
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path);
    }
    done += static_cast<size_t>(n);
  }
}

std::vector<std::string> listOpenFolder(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

}  // namespace

namespace {

// Folders whose entries this process has flushed into their parents: their
// way is on disk and is not flushed again (an install or an import asks for
// the same few folders again and again).
class FlushedEntries {
 public:
  static bool contains(const std::string& folder) {
    const std::lock_guard<std::mutex> lock(mutex());
    return entries().count(folder) != 0;
  }
  static void add(const std::string& folder) {
    const std::lock_guard<std::mutex> lock(mutex());
    entries().insert(folder);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex guard;
    return guard;
  }
  static std::set<std::string>& entries() {
    static std::set<std::string> flushed;
    return flushed;
  }
};

// The folders on the way from folder up to userFolder, innermost first:
// folder, its parent and so on, userFolder itself excluded. Throws
// std::invalid_argument when folder does not lie in userFolder.
std::vector<std::string> wayUp(const std::string& folder, const std::string& userFolder) {
  const std::string top = withoutTrailingSlashes(userFolder);
  std::vector<std::string> way;
  for (std::string current = withoutTrailingSlashes(folder); current != top;) {
    std::string parent = withoutTrailingSlashes(folderOf(current));
    if (parent == current) {
      // A caller's fault; the text names no folder of the user's.
      throw std::invalid_argument("a folder to make lies outside the user's folder given for it");
    }
    way.push_back(std::move(current));
    current = std::move(parent);
  }
  return way;
}

// Makes folder and its missing parents (mode 0700), each flushed into its
// parent as it is made; made receives those made, outermost first.
void makeMissingFolders(const std::string& folder, std::vector<std::string>& made) {
  if (folder.empty() || folder == "/" || folder == ".") return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      fail(ENOTDIR, "folder", folder);
    }
    return;
  }
  if (errno != ENOENT) fail("stat", folder);
  makeMissingFolders(folderOf(folder), made);
  if (PrivateFiles::makeFolder(folder)) made.push_back(folder);
}

// Flushes each folder of way into its parent, but for those this process
// flushed already.
void syncEntries(const std::vector<std::string>& way) {
  for (const std::string& entry : way) {
    if (FlushedEntries::contains(entry)) continue;
    if (!syncFolder(folderOf(entry))) failFlush(errno, entry);
    FlushedEntries::add(entry);
  }
}

}  // namespace

void PrivateFiles::ensureFolder(const std::string& folder, const std::string& userFolder) {
  const std::vector<std::string> way = wayUp(folder, userFolder);
  std::vector<std::string> made;
  try {
    makeMissingFolders(folder, made);
    // Those made are flushed already; the host's own found made are now.
    syncEntries(way);
  } catch (const std::system_error&) {
    // A failure leaves none of the (empty) folders this call made.
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    throw;
  }
}

bool PrivateFiles::makeFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;  // made meanwhile, by a writer that flushes it in turn
    fail("mkdir", folder);
  }
  // The new folder's entry in its parent is on disk before anything is
  // written into it; a folder that cannot be made so is taken away again
  // (it is empty: nothing was written into it yet).
  const std::string parent = folderOf(folder);
  if (!syncFolder(parent)) {
    const int error = errno;
    ::rmdir(folder.c_str());
    failFlush(error, folder);
  }
  FlushedEntries::add(withoutTrailingSlashes(folder));
  return true;
}

void PrivateFiles::syncIntoParents(const std::string& folder, const std::string& userFolder) {
  syncEntries(wayUp(folder, userFolder));
}

namespace {

// A failed publication, named by its step: a failed flush as a flush, not as
// the link or rename before it.
[[noreturn]] void failPublishing(const UnnamedFile& file, const char* naming,
                                 const std::string& path) {
  const int error = errno;
  if (file.failedStep() != UnnamedFile::Step::Name) failFlush(error, path);
  fail(error, naming, path);
}

// A complete copy of bytes in file, a new 0600 file just made in folder,
// without a name yet (see UnnamedFile, which flushes it as it names it):
// nothing is left behind on failure, nor when the process is killed before
// the file is published.
std::unique_ptr<UnnamedFile> filled(std::unique_ptr<UnnamedFile> file, const std::string& folder,
                                    const std::string& bytes) {
  if (!file->isOpen()) fail("create in", folder);
  // 0600 whatever the umask.
  if (::fchmod(file->fd(), 0600) != 0) fail("chmod in", folder);
  writeAll(file->fd(), bytes, folder);
  return file;
}

std::unique_ptr<UnnamedFile> writeTemporary(const std::string& folder, const std::string& bytes) {
  return filled(std::make_unique<UnnamedFile>(folder, 0600), folder, bytes);
}

}  // namespace

void PrivateFiles::writeAtomically(const std::string& path, const std::string& bytes) {
  Batch file;
  file.write(path, bytes);
  file.publish();
}

void PrivateFiles::Batch::write(const std::string& path, const std::string& bytes) {
  files_.push_back({path, fileNameOf(path), writeTemporary(folderOf(path), bytes)});
}

void PrivateFiles::Batch::writeAt(int folderFd, const std::string& name, const std::string& path,
                                  const std::string& bytes) {
  files_.push_back(
      {path, name, filled(std::make_unique<UnnamedFile>(folderFd, 0600), folderOf(path), bytes)});
}

void PrivateFiles::Batch::publish() {
  for (const File& written : files_) {
    if (!written.file->publishReplacing(written.name)) {
      failPublishing(*written.file, "rename", written.path);
    }
    if (!written.file->close()) fail("close", written.path);
  }
}

void PrivateFiles::createExclusively(const std::string& path, const std::string& bytes) {
  const std::string folder = folderOf(path);
  const std::unique_ptr<UnnamedFile> file = writeTemporary(folder, bytes);
  // The complete file gets its name only when no file of that name exists.
  if (!file->publishExclusively(fileNameOf(path))) failPublishing(*file, "link", path);
  if (!file->close()) fail("close", path);
}

void PrivateFiles::removeTemporaryFiles(const std::string& folder) {
  for (const std::string& name : list(folder)) {
    if (!UnnamedFile::isTemporaryName(name)) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(path);
  }
}

std::optional<std::string> PrivateFiles::read(const std::string& path) {
  return readRegularFile(path, kMaxFileBytes);
}

bool PrivateFiles::exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) fail("stat", path);
  return false;
}

std::vector<std::string> PrivateFiles::list(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return {};
    fail("opendir", folder);
  }
  std::vector<std::string> names = listOpenFolder(dir);
  ::closedir(dir);
  return names;
}

bool PrivateFiles::remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  fail("unlink", path);
}

bool PrivateFiles::removeFolder(const std::string& folder) {
  if (::rmdir(folder.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  fail("rmdir", folder);
}

PrivateFolder::PrivateFolder(const std::string& folder)
    : path_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.isOpen() && errno != ENOENT) fail("open", folder);
}

std::vector<std::string> PrivateFolder::list() const {
  if (!fd_.isOpen()) return {};
  // The listing owns a descriptor of its own, read from the start.
  FileDescriptor own(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.isOpen()) fail("open", path_);
  DIR* dir = ::fdopendir(own.get());
  if (!dir) fail("opendir", path_);
  own.release();
  std::vector<std::string> names = listOpenFolder(dir);
  ::closedir(dir);
  return names;
}

std::optional<std::string> PrivateFolder::read(const std::string& name) const {
  if (name.find('/') != std::string::npos) {
    throw std::invalid_argument("not a name of an entry of " + path_ + ": " + name);
  }
  if (!fd_.isOpen()) return std::nullopt;
  return readRegularFileAt(fd_.get(), name, PrivateFiles::kMaxFileBytes, path_ + "/" + name);
}

}  // namespace quori
