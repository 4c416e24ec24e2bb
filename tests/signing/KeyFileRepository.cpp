/*
 * Certificates and their optional keys are read from files once, in the constructor, and kept in a
 * shared vector that copies and clones of the repository point to. The base class drives most of
 * the work: its sign() and getChain() run after the checks and records added here. A key travels
 * as an opaque handle that getPrivateKey() makes and signHash() casts back, so the two must agree
 * on the handle type. Calls, logins and logouts are counted behind shared pointers too, which lets
 * a test read them from one copy after another copy did the work.
 */
#include "KeyFileRepository.h"

#include "OpenSslPtr.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"
#include "support/TestSupport.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace quori::test {

using signer::Bytes;

// The key is null for an entry without a key file, and getPrivateKey() treats such an entry as no
// match.
struct KeyFileRepository::Loaded {
  signer::Certificate certificate;
  std::shared_ptr<EVP_PKEY> key;
};

namespace {

struct KeyHandle : signer::KeyObject {
  std::shared_ptr<EVP_PKEY> key;
};

std::shared_ptr<EVP_PKEY> readKey(const std::string& file) {
  const std::string pem = readFile(file);
  // The BIO reads straight from the memory of pem without copying it, so pem has to outlive it.
  quori::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) throw std::runtime_error("cannot read key " + file);
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

}  // namespace

KeyFileRepository::KeyFileRepository(std::vector<Entry> entries)
    : loaded_(std::make_shared<std::vector<Loaded>>()) {
  for (const Entry& entry : entries) {
    loaded_->push_back({signer::Certificate(readFile(entry.certificateFile)),
                        entry.keyFile.empty() ? nullptr : readKey(entry.keyFile)});
  }
}

std::unique_ptr<signer::Repository> KeyFileRepository::clone() const {
  // The copy shares loaded_ and the recorders, but has its own beforeSigning and chain flag.
  return std::make_unique<KeyFileRepository>(*this);
}

void KeyFileRepository::login(const std::wstring& pin) { logins->push_back(pin); }

void KeyFileRepository::logout() { ++*logouts; }

bool KeyFileRepository::installCertificate(const signer::Certificate&) { return false; }

signer::Repository::Chain KeyFileRepository::getChain(const signer::Certificate& certificate) {
  if (chainsOnlyForHeldCertificates) {
    bool held = false;
    for (const Loaded& entry : *loaded_) held = held || entry.certificate == certificate;
    if (!held)
      throw signer::CertificateNotFoundException("Fingerprint: " + certificate.getFingerprint());
  }
  return Repository::getChain(certificate);
}

void KeyFileRepository::enumerateCertificates(unsigned mask, const Callback& callback) {
  for (const Loaded& entry : *loaded_) {
    if (!signer::matchesStoreMask(entry.certificate, mask)) continue;
    if (callback(entry.certificate) == Then::STOP) return;
  }
}

signer::GeneratedKeyPair KeyFileRepository::generateKeyPair(const std::wstring&, unsigned) {
  throw std::logic_error("not supported");
}

signer::KeyRef KeyFileRepository::getPrivateKey(const signer::Certificate& certificate) {
  for (const Loaded& entry : *loaded_) {
    // A matching certificate without a key does not end the search, so a later duplicate that has
    // one is still found.
    if (entry.certificate == certificate && entry.key) {
      auto handle = std::make_shared<KeyHandle>();
      handle->key = entry.key;
      return handle;
    }
  }
  throw signer::SignatureException("No Private Key found for this certificate");
}

Bytes KeyFileRepository::sign(const Bytes& data, const signer::Certificate& certificate,
                              const std::string& digestName) {
  // Recorded before the hook runs, so a signature that beforeSigning makes fail is still counted.
  signCalls->push_back({data, digestName});
  if (beforeSigning) beforeSigning();
  return Repository::sign(data, certificate, digestName);
}

Bytes KeyFileRepository::signHash(const std::string& digestName, const Bytes& digest,
                                  const signer::KeyRef& key) {
  auto* handle = dynamic_cast<KeyHandle*>(key.get());
  if (handle == nullptr) throw std::logic_error("foreign key handle");
  quori::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(handle->key.get(), nullptr));
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    throw signer::SignatureException("EVP_PKEY_sign_init");
  }
  // With an empty name no digest is set, and the input is padded as it stands, without a
  // DigestInfo around it.
  if (!digestName.empty() &&
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_get_digestbyname(digestName.c_str())) != 1) {
    throw signer::SignatureException("EVP_PKEY_CTX_set_signature_md");
  }
  size_t size = 0;
  // The first call, with a null buffer, only reports the largest size; the second one signs and
  // sets the real size, to which the buffer is then cut.
  if (EVP_PKEY_sign(context.get(), nullptr, &size, digest.data(), digest.size()) != 1) {
    throw signer::SignatureException("EVP_PKEY_sign");
  }
  Bytes signature(size);
  if (EVP_PKEY_sign(context.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
    throw signer::SignatureException("EVP_PKEY_sign");
  }
  signature.resize(size);
  return signature;
}

Bytes KeyFileRepository::decryptWithKey(const Bytes&, const signer::KeyRef&) {
  throw std::logic_error("not supported");
}

}  // namespace quori::test
