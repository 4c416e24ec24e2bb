/*
 * Writes the held key as PEM into memory and copies it to the caller's string.
 */
#include "keystore/CkPrivateKey.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

bool CkPrivateKey::GetPkcs8Pem(std::string& out) const {
  if (!key_) return false;
  // The secure-memory BIO clears its buffer when freed; out is an ordinary string, whose wiping is
  // left to the caller.
  quori::BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return false;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  out.assign(data, static_cast<size_t>(length));
  return true;
}
