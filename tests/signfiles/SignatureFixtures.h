// Data and signers the signFiles tests sign with `openssl cms`.
#pragma once

#include "LocalHttpServer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quori::test {

// The `openssl cms -sign` options naming a test signer's certificate and key
// ("signer": RSA, "signer2": EC).
inline std::string signerOptions(const std::string& name) {
  return " -signer " + LocalHttpServer::fixture(name + ".pem") + " -inkey " +
         LocalHttpServer::fixture(name + ".key");
}

// Text of about 200 KB, lines in no simple order.
inline std::string sampleText() {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i * 7919 % 10007) + "\n";
  return data;
}

// A content of many segments for the attached encoder (more than it keeps in
// flight, its last one short): size bytes of a fixed pseudo-random sequence.
inline std::string pseudoRandomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace quori::test
