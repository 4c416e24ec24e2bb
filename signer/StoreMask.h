// Classes of certificates as the store masks select them.
#pragma once

#include "signer/Certificate.h"

namespace quori::signer {

// Bits of a store mask.
constexpr unsigned STORE_PERSONAL = 0x01;      // end-entity certificates (the user's own)
constexpr unsigned STORE_OTHER_PEOPLE = 0x02;  // end-entity certificates (other people's)
constexpr unsigned STORE_END_ENTITIES = 0x0F;
constexpr unsigned STORE_ISSUING_CA = 0x10;       // CAs that may not issue CA certificates
constexpr unsigned STORE_INTERMEDIATE_CA = 0x20;  // CAs that may issue CA certificates
constexpr unsigned STORE_ROOT = 0x40;
constexpr unsigned STORE_CA_CERTIFICATES = 0xF0;  // every kind of CA
constexpr unsigned STORE_ALL = 0xFF;

// Not a CA to the library, no basicConstraints, subject equal to issuer.
bool isSelfIssuedWithoutCaMarks(const Certificate& certificate);
// Self-issued without CA marks, or a CA to the library.
bool isCaLike(const Certificate& certificate);
// Self-issued without CA marks, or a self-signed CA.
bool isRoot(const Certificate& certificate);
// No basicConstraints, or cA true without a path length, or a path length above 0.
bool mayIssueCaCertificates(const Certificate& certificate);
// The library's self-signed mark (self-issued, matching key identifiers, key
// usage allowing certificate signing).
bool isSelfSigned(const Certificate& certificate);

bool matchesStoreMask(const Certificate& certificate, unsigned mask);

}  // namespace quori::signer
