/*
 * Owns the repository of one run and remembers whether its login succeeded, so that the destructor
 * logs out before deleting it.
 */
#include "host/RepositoryHolder.h"

#include "QuoriLog.h"
#include "signer/Repository.h"

#include <exception>
#include <stdexcept>

namespace QuorivaneLibrary {

RepositoryHolder::RepositoryHolder(std::string commandName)
    : commandName_(std::move(commandName)) {}

RepositoryHolder::~RepositoryHolder() {
  if (repository_ && loggedIn_) {
    const std::string line = "Exception in " + commandName_ + "::execute - %v";
    // An exception leaving a destructor would end the program, so each one is caught and logged.
    try {
      repository_->logout();
    } catch (const std::exception& e) {
      logInfo(line.c_str(), std::string("logout failed: ") + e.what());
    } catch (...) {
      logInfo(line.c_str(), "logout failed");
    }
  }
  repository_.reset();
}

void RepositoryHolder::reset(quori::signer::Repository* repository) {
  repository_.reset(repository);
  // The flag describes the repository now held, and the new one has not been logged in to.
  loggedIn_ = false;
}

quori::signer::Repository& RepositoryHolder::operator*() const {
  if (!repository_) throw std::logic_error("No repository");
  return *repository_;
}

void RepositoryHolder::login(const std::wstring& pin) {
  (**this).login(pin);
  // Reached only when the login did not throw.
  loggedIn_ = true;
}

}  // namespace QuorivaneLibrary
