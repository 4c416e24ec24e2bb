// An exclusive lock on a user's keystore, held by a changing operation from
// loading the keystore to saving it, so that two hosts cannot undo each
// other's change. It is an flock on a lock file beside the keystore: the
// system releases it when the holder ends, even when it is killed. Within one
// process the lock is re-entrant through the storage object that gave it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace quori::signer::ext {

class KeystoreLock {
 public:
  struct State {
    int fd = -1;
    int depth = 0;
  };

  // Takes the lock on lockFile (created 0600 when missing), waiting up to
  // timeout while another process holds it; throws KeystoreError when it
  // cannot be had, or when lockFile is a symbolic link or no regular file
  // (nothing is created through a link).
  static KeystoreLock acquire(const std::shared_ptr<State>& state, const std::string& lockFile,
                              std::chrono::milliseconds timeout);

  KeystoreLock(KeystoreLock&& other) noexcept : state_(std::move(other.state_)) {}
  KeystoreLock& operator=(KeystoreLock&&) = delete;
  KeystoreLock(const KeystoreLock&) = delete;
  KeystoreLock& operator=(const KeystoreLock&) = delete;
  ~KeystoreLock();

 private:
  explicit KeystoreLock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quori::signer::ext
