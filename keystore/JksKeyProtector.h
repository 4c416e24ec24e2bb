// The key protector of Java KeyStore private-key entries.
//
// A protected key is the DER of
//   SEQUENCE { SEQUENCE { OID 1.3.6.1.4.1.42.2.17.1.1, NULL }, OCTET STRING blob }
// with blob = salt (20 bytes) || (PrivateKeyInfo XOR keystream) || SHA-1(pw || PrivateKeyInfo),
// the keystream being d1 || d2 || ... with d0 = salt and di = SHA-1(pw || di-1),
// and pw the password's UTF-16BE bytes. keytool writes and reads the same bytes.
#pragma once

#include "OpenSslPtr.h"
#include "keystore/OperationLog.h"
#include "keystore/SecureBytes.h"

#include <string>
#include <vector>

// Encrypts a plain text longer than 16 bytes into salt || cipher text || check.
bool jksEncrypt(const std::string& password, const SecureBytes& plain,
                std::vector<unsigned char>& blob, OperationLog& log);

// Reverses jksEncrypt; a blob of 56 bytes or less is refused without a message
// and a check that does not match logs "Password is incorrect.".
bool jksDecrypt(const std::string& password, const std::vector<unsigned char>& blob,
                SecureBytes& plain, OperationLog& log);

// Wraps a PrivateKeyInfo DER into the protected-key structure above.
bool encapsulateJks(const std::string& password, const SecureBytes& privateKeyInfo,
                    std::vector<unsigned char>& protectedKey, OperationLog& log);

// The protected key of a private key under a password.
bool toJksProtectedKey(EVP_PKEY* key, const std::string& password,
                       std::vector<unsigned char>& protectedKey, OperationLog& log);

// Opens a protected key (its algorithm identifier with or without NULL
// parameters); null when it is malformed or the password is wrong.
quori::EvpPkeyPtr openJksProtectedKey(const std::vector<unsigned char>& protectedKey,
                                      const std::string& password, OperationLog& log);

// The object identifier of the key protector, "1.3.6.1.4.1.42.2.17.1.1".
extern const char* const JKS_KEY_PROTECTOR_OID;
