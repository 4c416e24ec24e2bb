#pragma once

#include "signer/Pkcs11EntryPoint.h"

#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>

namespace quori::signer {

// The Cryptoki entry points of one vendor module, each resolved by its
// exported name (not through C_GetFunctionList). A record is a cheap copy of
// the process-wide cached one; an entry point the module does not export is
// missing, and calling it throws HardwareException naming it.
//
// C_Initialize and C_Finalize are not called directly: a user of the module
// holds a Pkcs11Initialization, which counts the users of the loaded library
// so that one user's finalisation never pulls the module from under another.
class Pkcs11Module {
 public:
  // A record of no module: every entry point is missing.
  Pkcs11Module();

  // The path the module was loaded under.
  const std::string& path() const { return path_; }

  Pkcs11EntryPoint<CK_C_GetMechanismList> C_GetMechanismList;
  Pkcs11EntryPoint<CK_C_OpenSession> C_OpenSession;
  Pkcs11EntryPoint<CK_C_CloseSession> C_CloseSession;
  Pkcs11EntryPoint<CK_C_Login> C_Login;
  Pkcs11EntryPoint<CK_C_Logout> C_Logout;
  Pkcs11EntryPoint<CK_C_GetSlotList> C_GetSlotList;
  Pkcs11EntryPoint<CK_C_GetTokenInfo> C_GetTokenInfo;
  Pkcs11EntryPoint<CK_C_GetMechanismInfo> C_GetMechanismInfo;
  Pkcs11EntryPoint<CK_C_FindObjectsInit> C_FindObjectsInit;
  Pkcs11EntryPoint<CK_C_FindObjects> C_FindObjects;
  Pkcs11EntryPoint<CK_C_FindObjectsFinal> C_FindObjectsFinal;
  Pkcs11EntryPoint<CK_C_CreateObject> C_CreateObject;
  Pkcs11EntryPoint<CK_C_DestroyObject> C_DestroyObject;
  Pkcs11EntryPoint<CK_C_GetAttributeValue> C_GetAttributeValue;
  Pkcs11EntryPoint<CK_C_SetAttributeValue> C_SetAttributeValue;
  Pkcs11EntryPoint<CK_C_GenerateKeyPair> C_GenerateKeyPair;
  Pkcs11EntryPoint<CK_C_SignInit> C_SignInit;
  Pkcs11EntryPoint<CK_C_Sign> C_Sign;
  Pkcs11EntryPoint<CK_C_EncryptInit> C_EncryptInit;
  Pkcs11EntryPoint<CK_C_Encrypt> C_Encrypt;
  Pkcs11EntryPoint<CK_C_DecryptInit> C_DecryptInit;
  Pkcs11EntryPoint<CK_C_Decrypt> C_Decrypt;

 private:
  friend class Pkcs11Initialization;
  friend Pkcs11Module loadPkcs11Module(const std::string& path);

  // What every record of one loaded library shares: its initialisation
  // entry points and the count of its users (defined in Pkcs11Module.cpp).
  struct Shared;

  // Looks every entry point up in the library by its exported name (null
  // library: all missing, each still named).
  void resolveEntryPoints(void* library);

  static void acquire(const std::shared_ptr<Shared>& shared);
  static void release(const std::shared_ptr<Shared>& shared) noexcept;

  std::string path_;
  std::shared_ptr<Shared> shared_;
};

// The module at path, loaded once per path and process and kept loaded until
// the process ends. Only a module the rule of Pkcs11ModulePolicy.h allows is
// loaded, under its real path, and the rule is applied before the library is
// opened (its constructors would run inside the opening); any other path, or a
// library that cannot be loaded, throws std::runtime_error "Module not loaded"
// (the reason goes to the log).
Pkcs11Module loadPkcs11Module(const std::string& path);

}  // namespace quori::signer
