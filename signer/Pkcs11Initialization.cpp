/*
 * Ties one counted share of a library's initialisation to the lifetime of an object; a null
 * shared_ marks an object with none to give back.
 */
#include "signer/Pkcs11Initialization.h"

#include <utility>

namespace quori::signer {

Pkcs11Initialization::Pkcs11Initialization(const Pkcs11Module& module) {
  Pkcs11Module::acquire(module.shared_);
  // Stored only after acquire returned, because a failed C_Initialize throws before counting a
  // user.
  shared_ = module.shared_;
}

Pkcs11Initialization::~Pkcs11Initialization() { release(); }

Pkcs11Initialization::Pkcs11Initialization(Pkcs11Initialization&& other) noexcept
    : shared_(std::move(other.shared_)) {}

Pkcs11Initialization& Pkcs11Initialization::operator=(Pkcs11Initialization&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

void Pkcs11Initialization::release() noexcept {
  if (!shared_) return;
  Pkcs11Module::release(shared_);
  shared_.reset();
}

}  // namespace quori::signer
