#include "commands/PendingKeyPair.h"

#include "UserFolders.h"

#include <stdexcept>

namespace QuorivaneLibrary {

bool PendingKeyPair::isValidAlias(const std::string& alias) {
  if (alias.empty() || alias.size() > 200 || alias == "." || alias == "..") return false;
  for (const char c : alias) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string PendingKeyPair::pathFor(const std::string& alias) {
  if (!isValidAlias(alias)) throw std::invalid_argument(kInvalidAliasText);
  return quori::UserFolders::profile() + "/" + alias + ".pfxk";
}

}  // namespace QuorivaneLibrary
