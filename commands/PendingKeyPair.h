// The file of a key pair made for a certificate request and waiting for its
// certificate: "<alias>.pfxk" in the user's profile folder. The alias comes
// from the request, so it must name a file of that folder and nothing else.
#pragma once

#include "FileDescriptor.h"

#include <optional>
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

  // A key pair file as it was read: its bytes, and the file itself, held
  // open so that, while this is kept, the file is never freed and no other
  // file gets its inode.
  struct ReadFile {
    std::string bytes;
    quori::FileDescriptor file;
  };
  // The file at path, read as a file of the host's is read (a regular file of
  // at most 8 MiB, never waited on); nothing when there is none. Failures
  // throw std::system_error.
  static std::optional<ReadFile> read(const std::string& path);

  // Files of key pairs are made and taken away under one lock (that of the
  // host's data folder, ~/.quori-signer), so that one host never takes away
  // a key pair another has just made under the same name.
  //
  // Creates path with bytes, complete and on disk or not at all, never over
  // an existing file (std::system_error with EEXIST).
  static void create(const std::string& path, const std::string& bytes);
  // Removes path only while its name still holds the file read (judged
  // against the file held, under the lock): true when it did; false when the
  // name is gone or holds another file, which stays.
  static bool removeIfStill(const std::string& path, const ReadFile& read);
};

}  // namespace QuorivaneLibrary
