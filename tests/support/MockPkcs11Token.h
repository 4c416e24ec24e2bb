// The project's mock Cryptoki module (tests/pkcs11/mock), set up for one test.
//
// Construction writes the module's configuration file into a TempDir and
// points QUORI_MOCK_PKCS11_CONF of the test process at it (restored when the
// object goes). The module reads the file at each C_Initialize and keeps the
// token's contents in memory until C_Finalize; configure() rewrites the file
// for the next C_Initialize. Every call is appended to journalPath() as one
// line "C_Name 0xRV [key=value ...]"; calls() reads it back. Details kept:
// C_OpenSession flags=0x..; C_GetMechanismInfo, C_SignInit, C_EncryptInit,
// C_DecryptInit mechanism=0x..; C_FindObjectsInit template=TYPE/LEN,...;
// C_Sign, C_Encrypt, C_Decrypt data=<hex of the input>; C_CreateObject
// class=0x..; C_GenerateKeyPair bits=N; C_CloseSession openSearch=yes when a
// search was still open. The PIN is never written.
//
// What the module does like a strict token: integer attributes must be
// sizeof(CK_ULONG) bytes and booleans one byte (else CKR_ATTRIBUTE_VALUE_INVALID
// on create, generate and set; a search with a wrong-sized value finds
// nothing); C_FindObjectsInit during an open search answers
// CKR_OPERATION_ACTIVE; private objects are invisible before C_Login; a
// second C_Login answers CKR_USER_ALREADY_LOGGED_IN; C_Initialize twice
// answers CKR_CRYPTOKI_ALREADY_INITIALIZED and every call before it
// CKR_CRYPTOKI_NOT_INITIALIZED; a write-protected token refuses read-write
// sessions (CKR_TOKEN_WRITE_PROTECTED) but signs in read-only ones; writing a
// token object in a read-only session answers CKR_SESSION_READ_ONLY; a
// certificate created without CKA_VALUE or CKA_SUBJECT answers
// CKR_TEMPLATE_INCOMPLETE.
// Mechanisms: CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS (sign, decrypt,
// encrypt), CKM_SHA1/SHA256/SHA384/SHA512_RSA_PKCS (sign).
#pragma once

#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace quori::test {

class MockPkcs11Token {
 public:
  // The module, and its variant that neither exports C_FindObjectsFinal nor
  // lists it in its function list.
  static std::string modulePath();
  static std::string moduleWithoutFindObjectsFinalPath();

  // The named function answers rv, without acting, from its call after+1
  // on (after 0: every call). A failure of C_Initialize applies to every
  // C_Initialize.
  struct Failure {
    std::string function;  // "C_CreateObject"
    unsigned long rv = 0;  // 0x31: CKR_DEVICE_MEMORY
    unsigned long after = 0;
  };

  // An object on the first slot with a token. kind: "certificate" (file:
  // DER), "rawCertificate" (a certificate object holding file's bytes as they
  // are, decodable or not), "keyPair" (file: PKCS#8 DER; a private and a
  // public key object) or "privateKey" (the private key object alone). idHex:
  // CKA_ID ("" for an empty one).
  struct Object {
    std::string kind;
    std::string idHex;
    std::string file;
    std::string label;
  };

  struct Options {
    unsigned long tokenSlots = 1;  // 0: no slot with a token
    unsigned long emptySlots = 0;  // slots without a token, listed first
    std::string label = "Mock Token";
    std::string pin = "1234";
    bool writeProtected = false;        // CKF_WRITE_PROTECTED
    unsigned long rsaMinKeySize = 512;  // C_GetMechanismInfo of the RSA mechanisms
    unsigned long rsaMaxKeySize = 4096;
    bool matchModulus = true;    // false: searches naming CKA_MODULUS find nothing
    bool endlessSearch = false;  // true: C_FindObjects hands out what it found forever
    std::vector<Failure> failures;
    std::vector<Object> objects;
  };

  struct Call {
    std::string function;
    unsigned long rv = 0;
    std::map<std::string, std::string> details;
  };

  MockPkcs11Token();
  explicit MockPkcs11Token(const Options& options);

  void configure(const Options& options);
  const Options& options() const { return options_; }
  const std::string& configPath() const { return configPath_; }
  const std::string& journalPath() const { return journalPath_; }
  // {"QUORI_MOCK_PKCS11_CONF": configPath()}, for RunOptions::env of a child process.
  std::map<std::string, std::string> environment() const;

  std::vector<Call> calls() const;
  // Calls of one function: all of them, or those that answered CKR_OK.
  size_t count(const std::string& function) const;
  size_t countOk(const std::string& function) const;
  void clearJournal() const;

 private:
  Options options_;
  TempDir folder_;
  std::string configPath_;
  std::string journalPath_;
  ScopedEnvironment environment_;
};

}  // namespace quori::test
