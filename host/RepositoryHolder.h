// The repository one execute() works on, kept until its answer has been
// sent. Declared before the CommandResponseGuard, it goes after it: a token
// the run logged in to is then logged out (also when the run failed; a
// failing logout is only logged), and the repository is released.
#pragma once

#include <memory>
#include <string>

namespace quori::signer {
class Repository;
}

namespace QuorivaneLibrary {

class RepositoryHolder {
 public:
  // commandName names the Command in the log line of a failed logout.
  explicit RepositoryHolder(std::string commandName);
  ~RepositoryHolder();
  RepositoryHolder(const RepositoryHolder&) = delete;
  RepositoryHolder& operator=(const RepositoryHolder&) = delete;

  // Takes the repository (made by a factory; null is allowed).
  void reset(quori::signer::Repository* repository);
  quori::signer::Repository* get() const { return repository_.get(); }
  // The repository; std::logic_error when there is none.
  quori::signer::Repository& operator*() const;
  quori::signer::Repository* operator->() const { return &**this; }

  // The repository's login with the PIN; once it succeeded, the repository
  // is logged out after the answer.
  void login(const std::wstring& pin);

 private:
  std::string commandName_;
  std::unique_ptr<quori::signer::Repository> repository_;
  bool loggedIn_ = false;
};

}  // namespace QuorivaneLibrary
