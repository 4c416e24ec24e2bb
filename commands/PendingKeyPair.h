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

  // True when alias is one path component that shows as it is named: UTF-8
  // text, not empty, at most 200 bytes, not "." or "..", no "/", neither
  // beginning nor ending with white space (Unicode White_Space, U+00A0 and
  // U+3000 among it; so never blank), and no character a listing hides,
  // reorders or draws as nothing: controls (NUL included), line and
  // paragraph separators, Unicode format characters (bidirectional overrides
  // and isolates, zero-width characters, the rest of category Cf), Unicode's
  // default-ignorable code points (Hangul fillers, variation selectors, the
  // combining grapheme joiner and the rest of that property) and U+2800
  // BRAILLE PATTERN BLANK. Other letters, non-ASCII ones included, are kept.
  static bool isValidAlias(const std::string& alias);

  // $HOME/<alias>.pfxk; alias must be valid (std::invalid_argument otherwise).
  static std::string pathFor(const std::string& alias);
};

}  // namespace QuorivaneLibrary
