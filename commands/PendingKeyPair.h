// The file of a key pair made for a certificate request and waiting for its
// certificate: "<alias>.pfxk" in the user's profile folder. The alias comes
// from the request, so it must name a file of that folder and nothing else.
#pragma once

#include <string>

namespace QuorivaneLibrary {

class PendingKeyPair {
 public:
  // The answer to an alias that cannot name such a file.
  static constexpr const char* kInvalidAliasText = "Alias inválido";

  // True when alias is one path component that shows as it is named: not
  // empty, at most 200 bytes, not "." or "..", no "/", and no character a
  // listing hides or reorders: controls (NUL included), line and paragraph
  // separators, Unicode format characters (bidirectional overrides and
  // isolates, zero-width characters, the rest of category Cf).
  static bool isValidAlias(const std::string& alias);

  // $HOME/<alias>.pfxk; alias must be valid (std::invalid_argument otherwise).
  static std::string pathFor(const std::string& alias);
};

}  // namespace QuorivaneLibrary
