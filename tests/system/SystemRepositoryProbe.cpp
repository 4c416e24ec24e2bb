// Generates a key pair in the certificate stores' key containers and exits:
//   system_repository_probe generate LABEL BITS PUBLIC_KEY_PEM
// Exit status 0 done (the public key written), 1 refused (reason on standard
// error), 2 wrong usage.
#include "OpenSslPtr.h"
#include "Utf8Wide.h"
#include "signer/SystemRepository.h"

#include <openssl/pem.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "generate") {
    std::cerr << "usage: system_repository_probe generate LABEL BITS PUBLIC_KEY_PEM\n";
    return 2;
  }
  try {
    quori::signer::SystemRepository repository;
    const auto pair = repository.generateKeyPair(quori::utf8ToWide(argv[2]),
                                                 static_cast<unsigned>(std::stoul(argv[3])));
    const quori::EvpPkeyPtr key = quori::signer::makeRsaPublicKey(pair);
    FILE* out = std::fopen(argv[4], "w");
    if (!out || PEM_write_PUBKEY(out, key.get()) != 1) {
      std::cerr << "cannot write " << argv[4] << "\n";
      if (out) std::fclose(out);
      return 1;
    }
    std::fclose(out);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
