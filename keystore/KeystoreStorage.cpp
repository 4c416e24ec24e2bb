#include "keystore/KeystoreStorage.h"
#include "FileDescriptor.h"
#include "Hex.h"

#include "Base64.h"
#include "OpenSslPtr.h"
#include "PathNames.h"
#include "PrivateFiles.h"
#include "UserFolders.h"
#include "keystore/KeystoreErrors.h"
#include "signer/PasswordText.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quori::signer::ext {

namespace {

const char* const kKeystoreFolder = ".Quorivane";
const char* const kKeystoreFile = "repo.jks";
const char* const kLockFile = "repo.lock";
const char* const kPendingFolder = "pending";
const char* const kPieceFolderA = "Quorivane";
const char* const kPieceFolderB = "{71192FE0-B7F9-4B0D-762B-0FC432265431}";
// Present, beside the lock, from before the first piece of a new secret is
// written until after its last: a creation that did not finish.
const char* const kSecretMark = "secret-incomplete";
constexpr size_t kPieceLength = 8;

// The most a file of each kind may hold: far beyond what the keystore writes
// (a keystore of many entries, a key pair of the largest RSA key, 8 digits
// and a line end), short of what would exhaust memory.
constexpr size_t kMaxKeystoreBytes = 16 * 1024 * 1024;
constexpr size_t kMaxKeyPairBytes = 256 * 1024;
constexpr size_t kMaxPieceBytes = 64;

std::string systemText(int error) { return std::strerror(error); }

// How messages name a file: by its name alone, the home folder as "~". They
// may reach the page that sent the request, which has no business learning
// the user's folders.
std::string nameOf(const std::string& path) {
  if (quori::UserFolders::isProfile(path)) return "~";
  return quori::fileNameOf(withoutTrailingSlashes(path));
}

// Throws "Cannot <verb> <what>: <reason>" for a failed step of
// PrivateFiles; a failed flush is named a flush (KeystoreFlushError),
// whatever the step it ended.
[[noreturn]] void throwFileError(const std::string& verb, const std::string& what,
                                 const std::system_error& e) {
  const std::string reason = ": " + systemText(e.code().value());
  if (dynamic_cast<const quori::FlushError*>(&e) != nullptr) {
    throw KeystoreFlushError("Cannot flush " + what + reason);
  }
  throw KeystoreError("Cannot " + verb + " " + what + reason);
}

// false when path does not exist; throws for any other failure to look.
// Without followLinks, anything at path counts, a symbolic link included
// (one to nothing, say to a disk not mounted now).
bool pathExists(const std::string& path, bool followLinks = true) {
  struct stat st;
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0) return true;
  const int error = errno;  // before the name: finding the home folder may reset it
  if (error == ENOENT) return false;
  throw KeystoreError("Cannot look up " + nameOf(path) + ": " + systemText(error));
}

// The whole of the regular file at path (see quori::readRegularFile): read
// without waiting on it and no further than limit bytes; nothing when path
// does not exist. A pipe, a device, a folder (or a link to one), a file
// larger than limit and a failed read are errors, at once.
std::optional<std::string> readBoundedFile(const std::string& path, size_t limit) {
  try {
    return quori::readRegularFile(path, limit);
  } catch (const std::system_error& e) {
    const int error = e.code().value();
    std::string reason = systemText(error);
    if (error == EINVAL) reason = "it is not a regular file";
    if (error == EFBIG) reason = "it is larger than " + std::to_string(limit) + " bytes";
    throw KeystoreError("Cannot read " + nameOf(path) + ": " + reason);
  }
}

// The 8 hexadecimal characters of the secret piece at path, with at most one
// line end after them (as written here or on Windows). Anything else, an
// empty piece among it, is an error, never a part of a key.
std::string readSecretPiece(const std::string& path) {
  const std::optional<std::string> bytes = readBoundedFile(path, kMaxPieceBytes);
  if (!bytes) throw KeystoreError("Keystore secret piece " + nameOf(path) + " is missing");
  std::string piece = *bytes;
  if (!piece.empty() && piece.back() == '\n') piece.pop_back();
  if (!piece.empty() && piece.back() == '\r') piece.pop_back();
  const bool wellFormed = piece.size() == kPieceLength &&
                          piece.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!wellFormed) {
    throw KeystoreError("Keystore secret piece " + nameOf(path) +
                        (bytes->empty() ? " is empty" : " does not hold 8 hexadecimal characters") +
                        "; the keystore cannot be opened with it");
  }
  return piece;
}

}  // namespace

// ---------------------------------------------------------------- helpers

void createFolderIfMissing(const std::string& path, const std::string& userFolder) {
  const std::string folder = withoutTrailingSlashes(path);
  try {
    if (!pathExists(folder)) quori::PrivateFiles::makeFolder(folder);
    // Made by this run or, for the keystore's own, by one killed before its
    // flush: on disk, with the way to it, before anything in it is answered
    // as written.
    quori::PrivateFiles::syncIntoParents(folder, userFolder);
  } catch (const std::system_error& e) {
    throwFileError("create", "folder " + nameOf(path), e);
  }
}

void hideFolder(const std::string& path) {
  if (chmod(withoutTrailingSlashes(path).c_str(), 0700) != 0) {
    throw KeystoreError("Impossivel colocar diretorio para oculto");
  }
}

std::string hexEncodeString(const std::string& text) {
  return hexEncodeBytes(std::vector<unsigned char>(text.begin(), text.end()));
}

std::string hexEncodeBytes(const std::vector<unsigned char>& bytes) { return quori::toHex(bytes); }

std::vector<unsigned char> hexToBytes(const std::string& text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2 && digit(text[k]) >= 0; ++k) value = value * 16 + digit(text[k]);
    out.push_back(static_cast<unsigned char>(value));
  }
  return out;
}

void writeFileAtomically(const std::string& path, const std::string& bytes) {
  try {
    quori::PrivateFiles::writeAtomically(path, bytes);
  } catch (const std::system_error& e) {
    throwFileError("write", nameOf(path), e);
  }
}

void writeTextFile(const std::string& path, const std::string& text) {
  writeFileAtomically(path, text + "\n");
}

std::vector<unsigned char> generateRandomBytes() {
  std::vector<unsigned char> bytes(16);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw KeystoreError("Erro ao gerar randômico");
  }
  return bytes;
}

// ---------------------------------------------------------------- envelope

const std::vector<unsigned char>& keystoreIv() {
  static const std::vector<unsigned char> iv = [] {
    const uint32_t words[4] = {0x726F7551u, 0x6E617669u, 0x7065522Eu, 0x31764930u};
    std::vector<unsigned char> bytes;
    for (uint32_t w : words) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
    }
    return bytes;
  }();
  return iv;
}

std::vector<unsigned char> decryptFromFile(const std::string& path,
                                           const std::vector<unsigned char>& key) {
  const std::optional<std::string> file = readBoundedFile(path, kMaxKeystoreBytes);
  if (!file) return {};
  const std::string& cipherText = *file;

  quori::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  std::vector<unsigned char> plain(cipherText.size() + 16);
  int length = 0, finalLength = 0;
  const bool ok = ctx && key.size() >= 16 && cipherText.size() <= INT_MAX &&
                  EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(),
                                     keystoreIv().data()) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), plain.data(), &length,
                                    reinterpret_cast<const unsigned char*>(cipherText.data()),
                                    static_cast<int>(cipherText.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &finalLength) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    throw KeystoreError("Could not decrypt content");
  }
  plain.resize(static_cast<size_t>(length + finalLength));
  return plain;
}

void encryptToFile(const std::vector<unsigned char>& key, const std::string& path,
                   const std::vector<unsigned char>& plain) {
  quori::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  std::string cipherText((plain.size() / 16 + 1) * 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(cipherText.data());
  int length = 0, finalLength = 0;
  const bool ok = ctx && key.size() >= 16 && plain.size() < INT_MAX - 16 &&
                  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(),
                                     keystoreIv().data()) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), out, &length, plain.data(),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), out + length, &finalLength) == 1;
  if (!ok) throw KeystoreError("Could not encrypt content");
  cipherText.resize(static_cast<size_t>(length + finalLength));
  writeFileAtomically(path, cipherText);
}

// ---------------------------------------------------------------- storage

KeystoreStorage::KeystoreStorage(std::string profileFolder, std::string roamingFolder)
    : profile_(withoutTrailingSlashes(std::move(profileFolder))),
      roaming_(withoutTrailingSlashes(std::move(roamingFolder))),
      lockState_(std::make_shared<KeystoreLock::State>()) {
  if (profile_.empty()) throw KeystoreError("Diretorio home vazio");
  // A relative profile would put the keystore wherever the host was started.
  if (profile_[0] != '/' || roaming_.empty() || roaming_[0] != '/') {
    throw KeystoreError("Impossivel obter home");
  }
}

KeystoreStorage& KeystoreStorage::instance() {
  // One storage per pair of folders, kept until the process ends: the host
  // only ever sees its user's, a test process sees one per home it sets.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<KeystoreStorage>> storages;
  const auto folders = std::make_pair(withoutTrailingSlashes(quori::UserFolders::profile()),
                                      withoutTrailingSlashes(quori::UserFolders::roamingAppData()));
  std::lock_guard<std::mutex> guard(mutex);
  auto& storage = storages[folders];
  if (!storage) storage = std::make_unique<KeystoreStorage>(folders.first, folders.second);
  return *storage;
}

std::string KeystoreStorage::userProfileFolder() const {
  return profile_ == "/" ? "/" : profile_ + "/";
}

std::string KeystoreStorage::roamingAppDataFolder() const {
  // A folder of the user's: made when missing, never flushed when found.
  createFolderIfMissing(roaming_, roaming_);
  return roaming_ + "/";
}

std::string KeystoreStorage::keystoreFolder() const {
  return userProfileFolder() + kKeystoreFolder;
}

std::string KeystoreStorage::pendingFolder() const {
  return keystoreFolder() + "/" + kPendingFolder;
}

std::string KeystoreStorage::createdKeystoreFolder() const {
  const std::string folder = keystoreFolder();
  try {
    createFolderIfMissing(folder, profile_);
  } catch (const KeystoreFlushError&) {
    throw;
  } catch (const KeystoreError&) {
    throw KeystoreError("Error criando diretório");
  }
  return folder;
}

std::string KeystoreStorage::keystoreFilePath() const {
  return createdKeystoreFolder() + "/" + kKeystoreFile;
}

std::vector<std::string> KeystoreStorage::secretPiecePaths() const {
  const std::string a = roaming_ + "/" + kPieceFolderA + "/";
  const std::string b = userProfileFolder() + kPieceFolderB + "/";
  return {a + hexEncodeString("PGREPP"), a + hexEncodeString("PGREPS"),
          b + hexEncodeString("PGREPT"), b + hexEncodeString("PGREPQ")};
}

std::vector<std::string> KeystoreStorage::ownFolders() const {
  return {keystoreFolder(), roaming_ + "/" + kPieceFolderA, userProfileFolder() + kPieceFolderB};
}

bool KeystoreStorage::pendingKeyPairsExist() const {
  DIR* dir = opendir(pendingFolder().c_str());
  if (!dir) {
    const int error = errno;
    if (error == ENOENT) return false;
    throw KeystoreError("Cannot read " + nameOf(pendingFolder()) + ": " + systemText(error));
  }
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string KeystoreStorage::secretMarkPath() const { return keystoreFolder() + "/" + kSecretMark; }

void KeystoreStorage::createSecretPieces(const KeystoreLock&) {
  const std::vector<std::string> pieces = secretPiecePaths();
  const std::string mark = secretMarkPath();
  const bool interrupted = pathExists(mark);
  // What a creation killed between writing a piece and naming it left.
  for (const std::string& piece : {pieces.front(), pieces.back()}) {
    const std::string folder = quori::folderOf(piece);
    try {
      quori::PrivateFiles::removeTemporaryFiles(folder);
    } catch (const std::system_error& e) {
      throw KeystoreError("Cannot clean " + nameOf(folder) + ": " + systemText(e.code().value()));
    }
  }
  std::vector<std::string> present;
  std::string missing;
  for (const auto& piece : pieces) {
    if (pathExists(piece)) {
      present.push_back(piece);
    } else if (missing.empty()) {
      missing = piece;
    }
  }
  if (missing.empty()) {
    // Made by another host meanwhile, or by one killed after its last piece.
    if (interrupted) removeSecretMark();
    return;
  }
  // Pieces without the others and without the mark are part of a secret that
  // a keystore, here or still to be restored, may need: they are never
  // replaced. Those of a creation that did not finish protect nothing yet.
  if (!present.empty() && !interrupted) {
    throw KeystoreError("Keystore secret piece " + nameOf(missing) + " is missing while " +
                        nameOf(present.front()) +
                        " exists; the secret cannot be completed without it");
  }
  // A new secret would make the keys already protected by the old one
  // unreadable for ever: refuse, and write nothing. Whatever stands at the
  // keystore's name counts, a link to a disk not mounted now included.
  if (pathExists(keystoreFolder() + "/" + kKeystoreFile, false)) {
    throw KeystoreError("Keystore secret piece " + nameOf(missing) + " is missing; the keystore " +
                        kKeystoreFile + " cannot be opened without it");
  }
  if (pendingKeyPairsExist()) {
    throw KeystoreError("Keystore secret piece " + nameOf(missing) +
                        " is missing; the pending key pairs cannot be opened without it");
  }
  if (!interrupted) {
    try {
      quori::PrivateFiles::createExclusively(mark, "");  // flushed, with its folder
    } catch (const std::system_error& e) {
      throwFileError("write", nameOf(mark), e);
    }
  }
  const std::string a = roamingAppDataFolder() + kPieceFolderA + "/";
  const std::string b = userProfileFolder() + kPieceFolderB + "/";
  createFolderIfMissing(a, roaming_);
  hideFolder(a);
  createFolderIfMissing(b, profile_);
  hideFolder(b);
  const std::vector<unsigned char> random = generateRandomBytes();
  std::string secret = hexEncodeBytes(random);
  for (size_t i = 0; i < pieces.size(); ++i) {
    writeTextFile(pieces[i], secret.substr(i * kPieceLength, kPieceLength));
  }
  OPENSSL_cleanse(secret.data(), secret.size());
  removeSecretMark();
}

void KeystoreStorage::removeSecretMark() const {
  const std::string mark = secretMarkPath();
  if (unlink(mark.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    throw KeystoreError("Cannot remove " + nameOf(mark) + ": " + systemText(error));
  }
  quori::syncFolder(keystoreFolder());
}

std::string KeystoreStorage::keystoreSecret() {
  if (secret_) return *secret_;
  bool complete = !pathExists(secretMarkPath());
  for (const auto& piece : secretPiecePaths()) complete = complete && pathExists(piece);
  if (!complete) {
    KeystoreLock held = lock();
    createSecretPieces(held);
  }
  std::string secret;
  for (const auto& piece : secretPiecePaths()) {
    std::string part = readSecretPiece(piece);
    secret += part;
    OPENSSL_cleanse(part.data(), part.size());
  }
  secret_ = secret;
  OPENSSL_cleanse(secret.data(), secret.size());
  return *secret_;
}

std::vector<unsigned char> KeystoreStorage::keystoreKey() { return hexToBytes(keystoreSecret()); }

std::string KeystoreStorage::keystorePassword() {
  const std::vector<unsigned char> key = keystoreKey();
  return base64_encode(key.data(), static_cast<unsigned int>(key.size()));
}

KeystoreLock KeystoreStorage::lock(std::chrono::milliseconds timeout) {
  return KeystoreLock::acquire(lockState_, createdKeystoreFolder() + "/" + kLockFile, timeout);
}

void KeystoreStorage::removeTemporaryFiles(const KeystoreLock&) const {
  for (const std::string& folder : {keystoreFolder(), pendingFolder()}) {
    try {
      quori::PrivateFiles::removeTemporaryFiles(folder);
    } catch (const std::system_error& e) {
      throw KeystoreError("Cannot clean " + nameOf(folder) + ": " + systemText(e.code().value()));
    }
  }
}

// ---------------------------------------------------------------- pending key pairs

std::string KeystoreStorage::keyPairFileName(const std::vector<unsigned char>& modulus) const {
  if (modulus.size() < 18) throw KeystoreError("RSA modulus too short for a key pair file name");
  std::string name;
  for (char c : base64_encode(modulus.data(), 18)) {
    if (c != '/' && c != '+') name += c;
  }
  return pendingFolder() + "/" + name + ".pem";
}

void KeystoreStorage::saveKeyPairFile(const std::vector<unsigned char>& modulus,
                                      const std::string& content) {
  const std::string path = keyPairFileName(modulus);
  createdKeystoreFolder();
  createFolderIfMissing(pendingFolder(), profile_);
  hideFolder(pendingFolder());
  // A pending key is never overwritten.
  try {
    quori::PrivateFiles::createExclusively(path, content);
  } catch (const std::system_error& e) {
    if (e.code().value() == EEXIST) {
      throw KeystoreError("Key pair file already exists: " + nameOf(path));
    }
    throwFileError("write", nameOf(path), e);
  }
}

std::string KeystoreStorage::loadKeyPairFile(const std::vector<unsigned char>& modulus) const {
  const std::optional<std::string> content =
      readBoundedFile(keyPairFileName(modulus), kMaxKeyPairBytes);
  if (!content) throw KeyPairFileNotFoundException(systemText(ENOENT));
  return *content;
}

void KeystoreStorage::removeKeyPairFile(const std::vector<unsigned char>& modulus) const {
  const std::string path = keyPairFileName(modulus);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    throw KeystoreError("Cannot remove " + nameOf(path) + ": " + systemText(error));
  }
  quori::syncFolder(pendingFolder());
}

std::string KeystoreStorage::keyPairFileName(const quori::signer::RsaPublicKeyParts& parts) const {
  return keyPairFileName(parts.modulus);
}

void KeystoreStorage::saveKeyPairFile(const quori::signer::ArchiveRepository& archive) {
  const quori::signer::RsaPublicKeyParts parts = archive.getPublicKeyParts();
  KeystoreLock held = lock();
  std::ostringstream pem;
  archive.saveKeyPairPem(quori::signer::widenPassword(keystorePassword()), pem);
  saveKeyPairFile(parts.modulus, pem.str());
}

quori::signer::ArchiveRepository KeystoreStorage::loadKeyPairFile(
    const quori::signer::RsaPublicKeyParts& parts) {
  std::istringstream pem(loadKeyPairFile(parts.modulus));
  return quori::signer::ArchiveRepository::loadKeyPairPem(
      quori::signer::widenPassword(keystorePassword()), pem, L"");
}

void KeystoreStorage::removeKeyPairFile(const quori::signer::RsaPublicKeyParts& parts) const {
  removeKeyPairFile(parts.modulus);
}

// ---------------------------------------------------------------- process-wide

std::string userProfileFolder() { return KeystoreStorage::instance().userProfileFolder(); }
std::string roamingAppDataFolder() { return KeystoreStorage::instance().roamingAppDataFolder(); }
std::string keystoreFilePath() { return KeystoreStorage::instance().keystoreFilePath(); }
std::string keystoreSecret() { return KeystoreStorage::instance().keystoreSecret(); }
std::vector<unsigned char> keystoreKey() { return KeystoreStorage::instance().keystoreKey(); }
std::string keystorePassword() { return KeystoreStorage::instance().keystorePassword(); }

std::string keyPairFileName(const std::vector<unsigned char>& modulus) {
  return KeystoreStorage::instance().keyPairFileName(modulus);
}

void saveKeyPairFile(const std::vector<unsigned char>& modulus, const std::string& content) {
  KeystoreStorage::instance().saveKeyPairFile(modulus, content);
}

std::string loadKeyPairFile(const std::vector<unsigned char>& modulus) {
  return KeystoreStorage::instance().loadKeyPairFile(modulus);
}

void removeKeyPairFile(const std::vector<unsigned char>& modulus) {
  KeystoreStorage::instance().removeKeyPairFile(modulus);
}

std::string keyPairFileName(const quori::signer::RsaPublicKeyParts& parts) {
  return KeystoreStorage::instance().keyPairFileName(parts);
}

void saveKeyPairFile(const quori::signer::ArchiveRepository& archive) {
  KeystoreStorage::instance().saveKeyPairFile(archive);
}

quori::signer::ArchiveRepository loadKeyPairFile(const quori::signer::RsaPublicKeyParts& parts) {
  return KeystoreStorage::instance().loadKeyPairFile(parts);
}

void removeKeyPairFile(const quori::signer::RsaPublicKeyParts& parts) {
  KeystoreStorage::instance().removeKeyPairFile(parts);
}

}  // namespace quori::signer::ext
