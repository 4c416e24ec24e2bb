/*
 * Serialises keystore changes between processes with an flock, counting nested holders in a shared
 * State. The outermost acquire opens and locks the file; inner ones only raise the depth. Each
 * holder's destructor lowers it, and the last closes the descriptor.
 */
#include "keystore/KeystoreLock.h"

#include "FileDescriptor.h"
#include "PathNames.h"
#include "keystore/KeystoreErrors.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace quori::signer::ext {

KeystoreLock KeystoreLock::acquire(const std::shared_ptr<State>& state, const std::string& lockFile,
                                   std::chrono::milliseconds timeout) {
  // A second open would get its own flock and conflict with the one held here.
  if (state->depth > 0) {
    ++state->depth;
    return KeystoreLock(state);
  }
  const int fd = quori::FileDescriptor::openLockFile(lockFile).release();
  if (fd < 0) {
    const int error = errno;
    // Messages name the lock file alone: they may reach the page that sent
    // the request.
    throw KeystoreError("Cannot open the keystore lock " + quori::fileNameOf(lockFile) + ": " +
                        quori::FileDescriptor::lockFileFault(error));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    // The try comes before the deadline test, so a zero timeout still makes one attempt.
    if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      if (error == EWOULDBLOCK) throw KeystoreError("The keystore is in use by another process");
      throw KeystoreError("Cannot lock the keystore " + quori::fileNameOf(lockFile) + ": " +
                          std::strerror(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Set only once locked, so a throw above leaves depth at 0.
  state->fd = fd;
  state->depth = 1;
  return KeystoreLock(state);
}

KeystoreLock::~KeystoreLock() {
  // A moved-from lock has no state and releases nothing.
  if (!state_ || state_->depth == 0) return;
  if (--state_->depth == 0) {
    close(state_->fd);  // releases the flock
    state_->fd = -1;
  }
}

}  // namespace quori::signer::ext
