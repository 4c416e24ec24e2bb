#include "FileDescriptor.h"
#include "PrivateFiles.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quori {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write " + path);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void PrivateFiles::ensureFolder(const std::string& folder) {
  if (folder.empty() || folder == "/") return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      fail("folder " + folder);
    }
    return;
  }
  if (errno != ENOENT) fail("stat " + folder);
  ensureFolder(parentOf(folder));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + folder);
}

namespace {

// A complete copy of bytes in a new 0600 file of folder, flushed to disk;
// returns its name. Nothing is left behind on failure.
std::string writeTemporary(const std::string& folder, const std::string& bytes) {
  std::string temporary = folder + "/.tmp-XXXXXX";
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("create in " + folder);
  try {
    // mkostemp creates 0600 already; fchmod keeps it so whatever the umask.
    if (::fchmod(fd.get(), 0600) != 0) fail("chmod " + temporary);
    writeAll(fd.get(), bytes, temporary);
    if (::fsync(fd.get()) != 0) fail("fsync " + temporary);
    if (::close(fd.release()) != 0) fail("close " + temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

void syncFolder(const std::string& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

void PrivateFiles::writeAtomically(const std::string& path, const std::string& bytes) {
  const std::string folder = parentOf(path);
  const std::string temporary = writeTemporary(folder, bytes);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    fail("rename " + path);
  }
  syncFolder(folder);
}

void PrivateFiles::createExclusively(const std::string& path, const std::string& bytes) {
  const std::string folder = parentOf(path);
  const std::string temporary = writeTemporary(folder, bytes);
  // link() publishes the complete file under its name, and only when no file
  // of that name exists.
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int error = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    errno = error;
    fail("link " + path);
  }
  syncFolder(folder);
}

std::optional<std::string> PrivateFiles::read(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("open " + path);
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read " + path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

bool PrivateFiles::exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) fail("stat " + path);
  return false;
}

std::vector<std::string> PrivateFiles::list(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return names;
    fail("opendir " + folder);
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool PrivateFiles::remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  fail("unlink " + path);
}

bool PrivateFiles::removeFolder(const std::string& folder) {
  if (::rmdir(folder.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  fail("rmdir " + folder);
}

}  // namespace quori
