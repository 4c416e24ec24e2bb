// Plain Cryptoki calls through a loaded module, for the token tests: every
// failure is an assertion failure, and searches are always finalised.
#pragma once

#include "signer/Pkcs11Module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quori::test {

// Integer attributes are CK_ULONG: 8 bytes on 64-bit Linux.
inline CK_ATTRIBUTE ulongAttribute(CK_ATTRIBUTE_TYPE type, const CK_ULONG& value) {
  // The attribute holds only the address of value, so the variable must outlive every call that
  // reads the template; a temporary would be gone by then. The cast is needed because CK_ATTRIBUTE
  // has one writable pointer for input and output alike.
  return {type, const_cast<CK_ULONG*>(&value), sizeof value};
}

// Points into the string's own buffer and counts no terminator: "ab" gives a length of 2. The
// string must stay alive and unchanged while the attribute is in use.
inline CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  return {type, const_cast<char*>(value.data()), value.size()};
}

inline CK_ATTRIBUTE boolAttribute(CK_ATTRIBUTE_TYPE type, const CK_BBOOL& value) {
  return {type, const_cast<CK_BBOOL*>(&value), sizeof value};
}

// A failed EXPECT is recorded but does not return, so an empty list still needs an answer: slot 0.
inline CK_SLOT_ID firstSlotWithToken(const signer::Pkcs11Module& module) {
  CK_SLOT_ID slots[8];
  CK_ULONG count = 8;
  EXPECT_EQ(module.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  EXPECT_GT(count, 0u);
  return count ? slots[0] : 0;
}

// The handles matching the template; C_FindObjectsFinal is called whatever happened.
inline std::vector<CK_OBJECT_HANDLE> findObjects(const signer::Pkcs11Module& module,
                                                 CK_SESSION_HANDLE session,
                                                 std::vector<CK_ATTRIBUTE> attributes) {
  std::vector<CK_OBJECT_HANDLE> found;
  const CK_RV init = module.C_FindObjectsInit(session, attributes.data(), attributes.size());
  EXPECT_EQ(init, CKR_OK) << "C_FindObjectsInit";
  // A search that did not start has nothing to finalise.
  if (init != CKR_OK) return found;
  // Handles come one at a time; CKR_OK with a count of 0 marks the end, and an error ends the loop
  // too.
  CK_OBJECT_HANDLE handle = 0;
  CK_ULONG n = 0;
  while (module.C_FindObjects(session, &handle, 1, &n) == CKR_OK && n == 1) found.push_back(handle);
  EXPECT_EQ(module.C_FindObjectsFinal(session), CKR_OK) << "C_FindObjectsFinal";
  return found;
}

inline std::string attributeValue(const signer::Pkcs11Module& module, CK_SESSION_HANDLE session,
                                  CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  // The null pointer makes the first call report the length alone; the second fills a buffer of
  // that size.
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  EXPECT_EQ(module.C_GetAttributeValue(session, object, &attribute, 1), CKR_OK)
      << "length of 0x" << std::hex << type;
  std::string value(attribute.ulValueLen, '\0');
  attribute.pValue = value.data();
  EXPECT_EQ(module.C_GetAttributeValue(session, object, &attribute, 1), CKR_OK)
      << "value of 0x" << std::hex << type;
  value.resize(attribute.ulValueLen);
  return value;
}

// C_SignInit and the two C_Sign calls (length, then signature).
inline std::string sign(const signer::Pkcs11Module& module, CK_SESSION_HANDLE session,
                        CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanismType,
                        const std::string& data) {
  CK_MECHANISM mechanism{mechanismType, nullptr, 0};
  EXPECT_EQ(module.C_SignInit(session, &mechanism, key), CKR_OK) << "C_SignInit";
  auto* bytes = reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data()));
  CK_ULONG size = 0;
  EXPECT_EQ(module.C_Sign(session, bytes, data.size(), nullptr, &size), CKR_OK) << "C_Sign length";
  std::string signature(size, '\0');
  EXPECT_EQ(module.C_Sign(session, bytes, data.size(), reinterpret_cast<CK_BYTE*>(signature.data()),
                          &size),
            CKR_OK)
      << "C_Sign";
  // The second call may report fewer bytes than the first announced, so the string is cut to what
  // was written.
  signature.resize(size);
  return signature;
}

}  // namespace quori::test
