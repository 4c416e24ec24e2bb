// Writes Java KeyStore files field by field, for the tests that need files
// the keystore code would not write itself (damaged ones, entries without a
// chain, other versions). Header only: include it from tests that link the
// keystore library.
#pragma once

#include "OpenSslPtr.h"
#include "keystore/JksPassword.h"

#include <openssl/sha.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quori::test {

class JksBuilder {
 public:
  using Bytes = std::vector<unsigned char>;

  JksBuilder& u16(uint16_t v) { return put(v, 2); }
  JksBuilder& u32(uint32_t v) { return put(v, 4); }
  JksBuilder& u64(uint64_t v) { return put(v, 8); }
  JksBuilder& text(const std::string& s) {
    u16(static_cast<uint16_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  JksBuilder& block(const Bytes& b) {
    u32(static_cast<uint32_t>(b.size()));
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  JksBuilder& header(uint32_t version, uint32_t count) {
    return u32(0xFEEDFEED).u32(version).u32(count);
  }
  // Appends SHA-1(UTF-16BE(password) || "Mighty Aphrodite" || everything so far).
  Bytes digested(const std::string& password) const {
    const SecureBytes pw = jksPasswordBytes(password);
    quori::EvpMdCtxPtr sha(EVP_MD_CTX_new());
    EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
    EVP_DigestUpdate(sha.get(), pw.data(), pw.size());
    EVP_DigestUpdate(sha.get(), "Mighty Aphrodite", 16);
    EVP_DigestUpdate(sha.get(), bytes.data(), bytes.size());
    unsigned char digest[SHA_DIGEST_LENGTH];
    EVP_DigestFinal_ex(sha.get(), digest, nullptr);
    Bytes out = bytes;
    out.insert(out.end(), digest, digest + sizeof digest);
    return out;
  }

  Bytes bytes;

 private:
  JksBuilder& put(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
};

}  // namespace quori::test
