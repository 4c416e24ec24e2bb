// The user's own software keystore: certificates with their private keys in
// one Java KeyStore, kept encrypted in the profile (KeystoreStorage.h). Each
// entry's key is protected with the password the user chose for it; the
// keystore itself with the password derived from the per-user secret.
//
// The keystore is loaded when the repository is made. Every change takes the
// keystore lock, loads the keystore again, changes it and saves it before the
// lock goes, so two hosts changing it at once both keep their change. Keys
// opened during the run stay in memory (openKeys); a password given for a
// certificate that is about to be installed is remembered for the run.
//
// Key pairs made for certificate requests wait in pending key-pair files until
// the issued certificate is installed; the pending file goes only once the new
// entry was saved and read back from the keystore file.
//
// Passwords arrive as wide text (the bytes the user typed, widened one by
// one); they are narrowed back and never trimmed.
#pragma once

#include "keystore/CkCert.h"
#include "keystore/KeystoreLock.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/Repository.h"

#include <memory>
#include <string>
#include <vector>

namespace quori::signer::ext {

class QuorivaneRepository : public quori::signer::Repository {
 public:
  class QuorivaneRepositoryImpl;

  // Opens the keystore of the current user ($HOME). No keystore file yet: an
  // empty keystore. A file that cannot be read or opened is an error.
  QuorivaneRepository();
  ~QuorivaneRepository() override;
  QuorivaneRepository(const QuorivaneRepository&) = default;
  QuorivaneRepository& operator=(const QuorivaneRepository&) = default;

  // A second repository sharing the keystore, the opened keys and the
  // remembered passwords.
  std::unique_ptr<Repository> clone() const override;
  // installCertificateRequireChain(certificate, true).
  bool installCertificate(const Certificate& certificate) override;
  // Each private-key entry's own certificate that matches the mask, in entry
  // order. Chain certificates and trusted-certificate entries are not visited.
  void enumerateCertificates(unsigned mask, const Callback& callback) override;
  // A new RSA key pair, written to its pending key-pair file; its key can
  // sign at once (signHash).
  GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) override;
  // The key opened for the certificate in this run; otherwise the pending key
  // pair of its public key, which holds no certificate (SignatureException).
  KeyRef getPrivateKey(const Certificate& certificate) override;
  Bytes signHash(const std::string& digestName, const Bytes& digest, const KeyRef& key) override;
  Bytes decryptWithKey(const Bytes& ciphertext, const KeyRef& key) override;

  // Moves the pending key pair of the certificate into the keystore under the
  // password given to loginCertificate in this run. False when there is no
  // pending key pair for it.
  virtual bool installCertificateRequireChain(const Certificate& certificate,
                                              bool requireCompleteChain);
  // For a certificate of the keystore: opens its key with the password (a
  // wrong password throws). For any other: remembers the password for the
  // certificate's installation.
  virtual void loginCertificate(const Certificate& certificate, const std::wstring& password);

  // Adds the archive's certificate and key as a new entry protected with
  // password, under a new random alias; the entry's chain is built from the
  // certificate stores (CA, ROOT) and the system's trusted roots, and must
  // reach a root when requireCompleteChain is set, and may draw on
  // moreIssuers too (an imported archive's own CA certificates; each link is
  // checked by its signature). Saves the keystore.
  void addPrivateKeyEntry(const ArchiveRepository& archive, const std::wstring& password,
                          bool requireCompleteChain,
                          const std::vector<Certificate>& moreIssuers = {});
  // The certificate's entry opened with password: its key and its own
  // certificate, without the chain.
  ArchiveRepository exportArchive(const Certificate& certificate, const std::wstring& password);
  // Protects the certificate's key with newPassword; oldPassword must open it.
  void changePassword(const Certificate& certificate, const std::wstring& oldPassword,
                      const std::wstring& newPassword);
  // The same for all the certificates, whole or not at all: under the lock,
  // oldPassword must open every one's entry before any key is protected anew,
  // and the keystore is saved once. On any failure the keystore file and this
  // repository keep every old password.
  void changePassword(const std::vector<Certificate>& certificates, const std::wstring& oldPassword,
                      const std::wstring& newPassword);
  // Removes the certificate's entry and saves; false when it has none.
  bool removeCertificate(const Certificate& certificate);
  // Writes the keystore as this repository holds it. The changing operations
  // above save by themselves, under the lock.
  void save();

  // Takes the keystore's lock and reads the keystore anew. While the returned
  // lock is held, what the caller finds on this repository (an entry, whether
  // a password opens it, whether a certificate is there) is what the keystore
  // file holds, and no other host changes it before the caller's own change
  // (the changing operations above keep the lock) is saved.
  KeystoreLock lockAndReload();

  // Whether a keystore entry's certificate is the certificate: serial numbers
  // compared first (leading zeros and letter case aside), then fingerprints.
  static bool entryMatchesCertificate(const CkCert& entryCertificate,
                                      const Certificate& certificate);

 private:
  explicit QuorivaneRepository(std::shared_ptr<QuorivaneRepositoryImpl> impl);

  std::shared_ptr<QuorivaneRepositoryImpl> impl_;
};

}  // namespace quori::signer::ext
