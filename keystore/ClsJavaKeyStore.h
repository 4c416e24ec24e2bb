// The in-memory Java KeyStore: private-key and trusted-certificate entries,
// the binary file format keytool reads and writes (magic 0xFEEDFEED, version
// 1 or 2, closed by the keyed SHA-1 digest), and the operations the software
// keystore uses to add, open, re-protect and remove entries.
//
// Every operation reports failure by its result and explains it in
// lastErrorText(); none throws. Each public operation holds the store's
// (re-entrant) lock for its whole duration.
#pragma once

#include "keystore/CkCert.h"
#include "keystore/CkCertChain.h"
#include "keystore/CkPrivateKey.h"
#include "keystore/JksPrivateKey.h"
#include "keystore/JksTrustedCert.h"
#include "keystore/OperationLog.h"
#include "keystore/SystemCertsHolder.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ClsJavaKeyStore : public SystemCertsHolder {
 public:
  // Entry types of RemoveEntry.
  static constexpr int TRUSTED_CERT_ENTRY = 1;
  static constexpr int PRIVATE_KEY_ENTRY = 2;
  // The largest entry count a file may announce.
  static constexpr unsigned int MAX_ENTRIES = 10000;

  ClsJavaKeyStore() = default;
  virtual ~ClsJavaKeyStore() = default;
  ClsJavaKeyStore(const ClsJavaKeyStore&) = delete;
  ClsJavaKeyStore& operator=(const ClsJavaKeyStore&) = delete;

  // Empties both entry lists.
  virtual void clearEntries();

  // Appends a private-key entry for a certificate that carries its private
  // key, protected with password (used as given, never trimmed).
  bool AddPrivateKey(const CkCert& cert, const std::string& alias, const std::string& password);
  // Re-protects the key of private-key entry index with newPassword.
  bool ChangePassword(int index, const std::string& oldPassword, const std::string& newPassword);
  // A copy of the chain of private-key entry index; null when there is no such entry.
  std::unique_ptr<CkCertChain> GetCertChain(int index);
  // Opens the key of private-key entry index; null on a wrong password or damage.
  std::unique_ptr<CkPrivateKey> GetPrivateKey(const std::string& password, int index);
  // Replaces the entries with those of a keystore file's bytes.
  bool LoadFile(const std::string& password, const std::vector<unsigned char>& bytes);
  // Removes entry index of the given type (TRUSTED_CERT_ENTRY, PRIVATE_KEY_ENTRY).
  bool RemoveEntry(int entryType, int index);
  // Writes the whole store as a keystore file into out.
  bool ToBinary(const std::string& password, std::vector<unsigned char>& out);

  int numPrivateKeys();
  bool getRequireCompleteChain();
  void setRequireCompleteChain(bool require);
  std::string lastErrorText();

  // Read-only views of the state.
  int version() const { return version_; }
  const std::vector<JksPrivateKey>& privateKeys() const { return privateKeys_; }
  const std::vector<JksTrustedCert>& trustedCerts() const { return trustedCerts_; }

  // The file format.
  bool loadJksBinary(const std::string& password, const std::vector<unsigned char>& bytes,
                     OperationLog& log);
  bool jksToDb(const std::string& password, std::vector<unsigned char>& out, OperationLog& log);

 private:
  class Reader;

  bool readUtf8String(Reader& in, std::string& out, OperationLog& log);
  bool readProtectedKey(Reader& in, JksPrivateKey& entry, OperationLog& log);
  bool readJksCert(Reader& in, std::vector<unsigned char>& der, std::string& certType,
                   OperationLog& log);
  bool verifyKeyedDigest(const std::string& password, const std::vector<unsigned char>& bytes,
                         size_t position, OperationLog& log);
  bool appendPrivateKeyEntry(const JksPrivateKey& entry, std::vector<unsigned char>& out);
  bool appendTrustedCertEntry(const JksTrustedCert& entry, std::vector<unsigned char>& out);
  bool appendJksCert(const std::vector<unsigned char>& der, const std::string& certType,
                     std::vector<unsigned char>& out);

  bool addJksPrivateKey(const CkCert& cert, const std::string& alias, const std::string& password);
  bool reKey(JksPrivateKey& entry, const std::string& oldPassword, const std::string& newPassword);
  std::unique_ptr<CkCertChain> getCertChainAt(int index);
  std::unique_ptr<CkPrivateKey> getPrivateKeyAt(const std::string& password, int index);
  std::vector<std::vector<unsigned char>> ownCertificates() const;

  std::recursive_mutex mutex_;
  OperationLog log_;
  int version_ = 2;
  bool verifyKeyedDigestFlag_ = true;
  bool requireCompleteChain_ = true;
  std::vector<JksTrustedCert> trustedCerts_;
  std::vector<JksPrivateKey> privateKeys_;
};
