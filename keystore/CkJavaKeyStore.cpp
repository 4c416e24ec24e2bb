/*
 * Adapts C-string arguments to the std::string and secret types of the ClsJavaKeyStore it owns,
 * then returns that object's result unchanged. Passwords go through secretCopy and other texts
 * through text, so a null pointer becomes an empty string in either case. Without a store object,
 * calls answer false, null, zero or an empty string.
 */
#include "keystore/CkJavaKeyStore.h"

#include "SecretWipe.h"

namespace {

// Building a std::string from a null pointer is undefined, hence the test.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// A copy of a password, wiped when it goes.
QuorivaneLibrary::SecretText secretCopy(const char* s) {
  return QuorivaneLibrary::SecretText(text(s));
}

}  // namespace

CkJavaKeyStore::CkJavaKeyStore() : impl_(std::make_unique<ClsJavaKeyStore>()) {}
CkJavaKeyStore::~CkJavaKeyStore() = default;

bool CkJavaKeyStore::AddPrivateKey(const CkCert& cert, const char* alias, const char* password) {
  // The temporary SecretText lives until the end of the full expression, so what get() gives stays
  // valid during the call and the copy is wiped right after it. Storing the result of get() in a
  // variable first would leave it dangling.
  return impl_ && impl_->AddPrivateKey(cert, text(alias), secretCopy(password).get());
}

bool CkJavaKeyStore::ChangePassword(int index, const char* oldPassword, const char* newPassword) {
  // Both password copies last for the whole call.
  return impl_ &&
         impl_->ChangePassword(index, secretCopy(oldPassword).get(), secretCopy(newPassword).get());
}

std::unique_ptr<CkCertChain> CkJavaKeyStore::GetCertChain(int index) {
  return impl_ ? impl_->GetCertChain(index) : nullptr;
}

std::unique_ptr<CkPrivateKey> CkJavaKeyStore::GetPrivateKey(const char* password, int index) {
  return impl_ ? impl_->GetPrivateKey(secretCopy(password).get(), index) : nullptr;
}

bool CkJavaKeyStore::LoadFile(const char* password, const std::vector<unsigned char>& bytes) {
  return impl_ && impl_->LoadFile(secretCopy(password).get(), bytes);
}

bool CkJavaKeyStore::RemoveEntry(int entryType, int index) {
  return impl_ && impl_->RemoveEntry(entryType, index);
}

bool CkJavaKeyStore::ToBinary(const char* password, std::vector<unsigned char>& out) {
  return impl_ && impl_->ToBinary(secretCopy(password).get(), out);
}

int CkJavaKeyStore::numPrivateKeys() { return impl_ ? impl_->numPrivateKeys() : 0; }

// False can mean either that the setting is off or that there is no store.
bool CkJavaKeyStore::getRequireCompleteChain() { return impl_ && impl_->getRequireCompleteChain(); }

void CkJavaKeyStore::setRequireCompleteChain(bool require) {
  if (impl_) impl_->setRequireCompleteChain(require);
}

std::string CkJavaKeyStore::lastErrorText() { return impl_ ? impl_->lastErrorText() : ""; }
