// The Java KeyStore object the software keystore holds: forwards every
// operation to its ClsJavaKeyStore, which does the work and keeps the log
// that lastErrorText answers. Texts are UTF-8; passwords are used as given.
#pragma once

#include "keystore/ClsJavaKeyStore.h"

#include <memory>
#include <string>
#include <vector>

class CkJavaKeyStore {
 public:
  CkJavaKeyStore();
  virtual ~CkJavaKeyStore();
  CkJavaKeyStore(const CkJavaKeyStore&) = delete;
  CkJavaKeyStore& operator=(const CkJavaKeyStore&) = delete;

  bool AddPrivateKey(const CkCert& cert, const char* alias, const char* password);
  bool ChangePassword(int index, const char* oldPassword, const char* newPassword);
  std::unique_ptr<CkCertChain> GetCertChain(int index);
  std::unique_ptr<CkPrivateKey> GetPrivateKey(const char* password, int index);
  bool LoadFile(const char* password, const std::vector<unsigned char>& bytes);
  bool RemoveEntry(int entryType, int index);
  bool ToBinary(const char* password, std::vector<unsigned char>& out);
  int numPrivateKeys();
  bool getRequireCompleteChain();
  void setRequireCompleteChain(bool require);
  std::string lastErrorText();

  // The store itself, for what the wrapper does not forward (offering issuer
  // certificates, reading the entry lists).
  ClsJavaKeyStore* impl() { return impl_.get(); }

 private:
  std::unique_ptr<ClsJavaKeyStore> impl_;
};
