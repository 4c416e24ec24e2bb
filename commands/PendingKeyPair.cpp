#include "commands/PendingKeyPair.h"

#include "FileDescriptor.h"
#include "PrivateFiles.h"
#include "UserFolders.h"
#include "Utf8Wide.h"
#include "platform/FolderLock.h"
#include "platform/StoreLocations.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace QuorivaneLibrary {

namespace {

// Characters a file name must not hold, because a listing would not show
// them as they are: controls (C0, DEL, C1), line and paragraph separators,
// and the invisible format characters (Unicode general category Cf), among
// them the bidirectional overrides and isolates that make "<U+202E>exe.txt"
// read "txt.exe", and the zero-width ones.
bool isControlOrFormat(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  // Format characters (Cf), Unicode 15.
  return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F ||
         c == 0x0890 || c == 0x0891 || c == 0x08E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

// Unicode's Default_Ignorable_Code_Point (DerivedCoreProperties, Unicode 15):
// characters a text shows as nothing at all, such as the Hangul fillers
// (U+115F, U+3164), the combining grapheme joiner and the variation
// selectors, and the code points kept for more of them.
bool isDefaultIgnorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) ||
         (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// Characters that are no control and no ignorable, yet draw nothing.
bool drawsNothing(char32_t c) { return c == 0x2800; }  // BRAILLE PATTERN BLANK

// Unicode's White_Space (PropList, Unicode 15).
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool PendingKeyPair::isValidAlias(const std::string& alias) {
  if (alias.empty() || alias.size() > 200 || alias == "." || alias == "..") return false;
  if (alias.find('/') != std::string::npos) return false;
  // Text that is no UTF-8 (an unpaired surrogate of the request's "\udc00"
  // escapes reads as bytes no file name should hold).
  if (!quori::isUtf8(alias)) return false;
  const std::wstring characters = quori::utf8ToWide(alias);
  if (isWhiteSpace(static_cast<char32_t>(characters.front())) ||
      isWhiteSpace(static_cast<char32_t>(characters.back())))
    return false;
  for (const wchar_t c : characters) {
    const auto character = static_cast<char32_t>(c);
    if (isControlOrFormat(character) || isDefaultIgnorable(character) || drawsNothing(character))
      return false;
  }
  return true;
}

std::string PendingKeyPair::pathFor(const std::string& alias) {
  if (!isValidAlias(alias)) throw std::invalid_argument(kInvalidAliasText);
  return quori::UserFolders::profile() + "/" + alias + ".pfxk";
}

namespace {

// The lock under which key pair files are made and taken away.
std::unique_ptr<platform::FolderLock> lockKeyPairFiles() {
  const std::string folder = platform::StoreLocations::dataFolder();
  quori::PrivateFiles::ensureFolder(folder, platform::StoreLocations::userFolder());
  return std::make_unique<platform::FolderLock>(folder);
}

}  // namespace

std::optional<PendingKeyPair::ReadFile> PendingKeyPair::read(const std::string& path) {
  ReadFile result;
  std::optional<std::string> bytes =
      quori::readRegularFile(path, quori::PrivateFiles::kMaxFileBytes, &result.file);
  if (!bytes) return std::nullopt;
  result.bytes = std::move(*bytes);
  return result;
}

void PendingKeyPair::create(const std::string& path, const std::string& bytes) {
  const auto lock = lockKeyPairFiles();
  quori::PrivateFiles::createExclusively(path, bytes);
}

bool PendingKeyPair::removeIfStill(const std::string& path, const ReadFile& read) {
  const auto lock = lockKeyPairFiles();
  struct stat held {};
  if (::fstat(read.file.get(), &held) != 0) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(), "stat the key pair read from " + path);
  }
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0) {
    const int error = errno;
    if (error == ENOENT) return false;
    throw std::system_error(error, std::generic_category(), "stat " + path);
  }
  if (!quori::sameFile(now, held)) return false;
  return quori::PrivateFiles::remove(path);
}

}  // namespace QuorivaneLibrary
