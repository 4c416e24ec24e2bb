#include "signer/CertificateText.h"

#include <algorithm>

namespace quori::signer {

Certificate readRequestCertificate(const std::string& text) {
  const bool pem = text.find("-----BEGIN") != std::string::npos;
  // A certificate's DER starts with a SEQUENCE whose length takes more bytes.
  const bool der = text.size() > 1 && static_cast<unsigned char>(text[0]) == 0x30 &&
                   static_cast<unsigned char>(text[1]) > 0x80;
  if (pem || der) return Certificate(text);
  std::string base64 = text;
  base64.erase(std::remove_if(base64.begin(), base64.end(),
                              [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }),
               base64.end());
  return Certificate(base64);
}

}  // namespace quori::signer
