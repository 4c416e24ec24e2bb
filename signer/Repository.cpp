/*
 * Supplies the store-independent part of Repository, built on the few operations that a backend
 * has to implement. The searches run a callback through enumerateCertificates and keep the first
 * match; findIssuer adds a signature check, and getChain repeats findIssuer until it meets a root.
 * The signing and decrypting entry points fetch the key with getPrivateKey, pass it to signData,
 * signHash or decryptWithKey, and turn failures into one exception class per operation. These
 * steps are virtual calls, so a backend that overrides one changes the methods built on it too.
 */
#include "signer/Repository.h"

#include "signer/BaseException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CryptoLibrary.h"
#include "signer/DecryptionException.h"
#include "signer/SignatureException.h"

#include <openssl/err.h>

#include <algorithm>
#include <optional>

namespace quori::signer {

namespace {

// Runs work; a failure becomes an exception of class Wrapped carrying the
// caught text, unless it already is one.
template <typename Wrapped, typename Work>
Bytes wrapFailures(Work work) {
  try {
    return work();
  } catch (const Wrapped&) {
    // Rethrown as it is, because wrapping again would repeat the prefix: "Error at signing: Error
    // at signing: ...".
    throw;
  } catch (const std::exception& e) {
    // The original exception type is lost here and its text alone survives. Something thrown that
    // is not a std::exception passes through unwrapped.
    throw Wrapped(e.what());
  }
}

}  // namespace

KeyObject::~KeyObject() = default;

Repository::Repository() { loadCryptoErrorStrings(); }

Repository::~Repository() = default;

// Doing nothing is the default for login and logout, so a store without a login state need not
// override them.
void Repository::login(const std::wstring&) {}

void Repository::logout() {}

// Adapts a visitor, which has no answer to give, to the callback form. The walk cannot be ended
// early from here; use enumerateCertificates for that.
void Repository::forEachCertificate(unsigned mask, const Visitor& visitor) {
  enumerateCertificates(mask, [&visitor](const Certificate& certificate) {
    visitor(certificate);
    return Then::CONTINUE;
  });
}

// The first match in the backend's enumeration order wins, so a predicate that fits several
// certificates gives a result that depends on that order.
Certificate Repository::find(const Predicate& predicate) {
  std::optional<Certificate> found;
  enumerateCertificates(STORE_ALL, [&](const Certificate& certificate) {
    if (!predicate(certificate)) return Then::CONTINUE;
    found = certificate;
    // Stopping keeps a later match from replacing this one and saves the rest of the walk.
    return Then::STOP;
  });
  if (!found) throw CertificateNotFoundException();
  return *found;
}

Certificate Repository::findByFingerprint(const std::string& fingerprint) {
  try {
    return find([&fingerprint](const Certificate& c) { return c.getFingerprint() == fingerprint; });
  } catch (const CertificateNotFoundException&) {
    // The exception from find says nothing about what was sought, so it is replaced by one that
    // names the fingerprint.
    throw CertificateNotFoundException("Fingerprint: " + fingerprint);
  }
}

Certificate Repository::findByIssuerAndSerial(const DistinguishedName& issuer,
                                              const std::string& serial) {
  try {
    return find([&](const Certificate& c) {
      // Both must match, since a serial number is unique only among the certificates of one
      // issuer. The serial is compared as text, so its form must be the one getSerialNumber gives.
      return c.getSerialNumber() == serial && c.getIssuer() == issuer;
    });
  } catch (const CertificateNotFoundException&) {
    throw CertificateNotFoundException("Issuer: " + issuer.toString() +
                                       ", Serial Number: " + serial);
  }
}

Certificate Repository::findIssuer(const Certificate& certificate) {
  // Without this check a self-signed root would be found as its own issuer, as its name matches
  // and its own key verifies it.
  if (isRoot(certificate)) throw CertificateNotFoundException("This Certificate is self-signed");
  const DistinguishedName issuerName = certificate.getIssuer();
  std::optional<Certificate> issuer;
  enumerateCertificates(STORE_CA_CERTIFICATES, [&](const Certificate& candidate) {
    // The name only picks candidates. Two authorities with the same name and different keys are
    // told apart by the signature check below.
    if (candidate.getSubject() != issuerName) return Then::CONTINUE;
    RsaPublicKeyParts key;
    try {
      key = candidate.getPublicKey();
    } catch (const BaseException&) {
      return Then::CONTINUE;  // not an RSA key: cannot be the issuer we look for
    }
    const EvpPkeyPtr publicKey = makeRsaPublicKey(key);
    // X509_verify gives 1 for a good signature, 0 for a bad one and a negative value on error, so
    // comparing with 1 treats an error as no match. It checks the signature alone, not dates or
    // extensions.
    const bool verified = X509_verify(certificate.getX509(), publicKey.get()) == 1;
    // A failed check leaves entries in the thread's OpenSSL error queue, which a later call could
    // mistake for its own.
    ERR_clear_error();
    if (!verified) return Then::CONTINUE;
    issuer = candidate;
    return Then::STOP;
  });
  if (!issuer) throw CertificateNotFoundException("Issuer not found");
  return *issuer;
}

// Climbs one issuer at a time. An end entity, its CA and the root give three certificates and
// status 0; without the root in the store the result is two certificates and status 1.
Repository::Chain Repository::getChain(const Certificate& certificate) {
  Chain chain;
  chain.certificates.push_back(certificate);
  while (!isRoot(chain.certificates.back())) {
    std::optional<Certificate> issuer;
    // A missing issuer is an ordinary result here and keeps the part of the chain found so far.
    // Other exceptions leave the method.
    try {
      issuer = findIssuer(chain.certificates.back());
    } catch (const CertificateNotFoundException&) {
      chain.status = 1;
      return chain;
    }
    // Cross-certified authorities can lead back to one already in the chain.
    if (std::find(chain.certificates.begin(), chain.certificates.end(), *issuer) !=
        chain.certificates.end()) {
      chain.status = 1;
      return chain;
    }
    // Each pass adds a certificate that was not in the chain yet, so with a finite store the loop
    // must end.
    chain.certificates.push_back(*issuer);
  }
  chain.status = 0;
  return chain;
}

Bytes Repository::sign(const Bytes& data, const Certificate& certificate,
                       const std::string& digestName) {
  // The key is fetched inside the wrapped work, so a failure to get it is reported as a
  // SignatureException too.
  return wrapFailures<SignatureException>(
      [&] { return signData(data, getPrivateKey(certificate), digestName); });
}

Bytes Repository::signDigest(const Bytes& digest, const Certificate& certificate,
                             const std::string& digestName) {
  // The caller has already computed the digest, so signData is bypassed; going through it would
  // hash a second time.
  return wrapFailures<SignatureException>(
      [&] { return signHash(digestName, digest, getPrivateKey(certificate)); });
}

Bytes Repository::decrypt(const Bytes& ciphertext, const Certificate& certificate) {
  return wrapFailures<DecryptionException>(
      [&] { return decryptWithKey(ciphertext, getPrivateKey(certificate)); });
}

Bytes Repository::signData(const Bytes& data, const KeyRef& key, const std::string& digestName) {
  const Bytes digest = computeDigest(data.data(), data.size(), digestName);
  // An empty digest means that nothing was hashed, and the data is signed as given. For 1000
  // bytes, "SHA256" sends 32 bytes to signHash, while the empty name sends all 1000.
  if (digest.empty()) return signHash(digestName, data, key);
  return signHash(digestName, digest, key);
}

}  // namespace quori::signer
