// The disk side of the software keystore, all under the user's profile:
//
//   <profile>/.Quorivane/repo.jks      the Java KeyStore, AES-128-CBC encrypted
//   <profile>/.Quorivane/repo.lock     the lock of changing operations
//   <profile>/.Quorivane/secret-incomplete   while a new secret is being made
//   <profile>/.Quorivane/pending/      pending key pairs, "<name>.pem"
//   <roaming>/Quorivane/504752455050, 504752455053         secret pieces 1, 2
//   <profile>/{71192FE0-B7F9-4B0D-762B-0FC432265431}/504752455054, 504752455051
//                                                          secret pieces 3, 4
//
// The four pieces hold 8 hexadecimal characters each: together the per-user
// secret, whose bytes are the AES key of the envelope and whose Base64 text
// is the keystore password (the Java KeyStore's keyed digest and the
// protection of pending key pairs). Folders are created 0700, files 0600.
//
// No key is ever lost: files are replaced atomically (a file without a name,
// written, flushed and linked over the old one) and every write is checked;
// the secret is never regenerated while a keystore file, a pending key pair or
// any of its pieces exists; a keystore file that exists but cannot be read is
// an error, only a missing one reads as empty; pending key pairs are created
// exclusively and never overwritten. Every file is read without waiting on it
// and must be a regular file of a size that fits its kind: a pipe or a device
// in a file's place is an error at once.
#pragma once

#include "keystore/KeystoreLock.h"
#include "signer/ArchiveRepository.h"
#include "signer/RsaPublicKeyParts.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quori::signer::ext {

class KeystoreStorage {
 public:
  // The storage of the profile and roaming application-data folders given.
  KeystoreStorage(std::string profileFolder, std::string roamingFolder);
  // The storage of the current user's folders ($HOME, $XDG_CONFIG_HOME): one
  // per pair of folders, made on first use and kept until the process ends.
  static KeystoreStorage& instance();

  // The profile folder with a trailing "/".
  std::string userProfileFolder() const;
  // The roaming application-data folder with a trailing "/"; created when missing.
  std::string roamingAppDataFolder() const;
  // The keystore file's path; creates its folder.
  std::string keystoreFilePath() const;

  // The 32-character secret, read from the pieces on first use and cached.
  // Pieces are made only when none of them exists and no keystore file
  // (anything at its name, a symbolic link to nothing included) nor pending
  // key pair exists; otherwise a missing piece is an error and nothing is
  // written. A creation is marked (a file beside the lock, flushed) from
  // before its first piece until after its last: one that a killed host left
  // unfinished is begun again by the next, under the lock, and the temporary
  // files it left are removed. A piece that is empty or not 8 hexadecimal
  // characters (and a line end) is an error. Errors name pieces by their file
  // names only.
  std::string keystoreSecret();
  std::vector<unsigned char> keystoreKey();
  std::string keystorePassword();

  // The lock of changing operations: hold it from loading the keystore (and
  // before the first keystoreKey of the run) to saving it.
  KeystoreLock lock(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Removes the temporary files that writers of the keystore folder and of the
  // pending folder left when they were killed half-way (full copies of the
  // keystore among them, with entries removed since). Only while the lock is
  // held, so that no writer is at work.
  void removeTemporaryFiles(const KeystoreLock& held) const;

  // Pending key pairs, named after the first 18 bytes of the RSA modulus.
  std::string keyPairFileName(const std::vector<unsigned char>& modulus) const;
  // Creates the pending file with content; an existing file is an error.
  void saveKeyPairFile(const std::vector<unsigned char>& modulus, const std::string& content);
  // The pending file's content; KeyPairFileNotFoundException when there is none.
  std::string loadKeyPairFile(const std::vector<unsigned char>& modulus) const;
  // Deletes the pending file; a missing one is no error.
  void removeKeyPairFile(const std::vector<unsigned char>& modulus) const;

  // The same for key pairs held in archives: the public key and the private
  // key encrypted under the keystore password, as the archive's PEM key-pair
  // form. Saving takes the lock before the keystore password is derived.
  std::string keyPairFileName(const quori::signer::RsaPublicKeyParts& parts) const;
  void saveKeyPairFile(const quori::signer::ArchiveRepository& archive);
  quori::signer::ArchiveRepository loadKeyPairFile(const quori::signer::RsaPublicKeyParts& parts);
  void removeKeyPairFile(const quori::signer::RsaPublicKeyParts& parts) const;

  // The paths of the four secret pieces, in order.
  std::vector<std::string> secretPiecePaths() const;
  // The folders of the keystore and of the secret's pieces, existing or not:
  // nothing but the keystore writes there.
  std::vector<std::string> ownFolders() const;

 private:
  std::string keystoreFolder() const;
  // The keystore folder, created when missing.
  std::string createdKeystoreFolder() const;
  std::string pendingFolder() const;
  bool pendingKeyPairsExist() const;
  // The mark of a secret being made (see keystoreSecret).
  std::string secretMarkPath() const;
  void createSecretPieces(const KeystoreLock& held);
  void removeSecretMark() const;

  std::string profile_;  // no trailing slash
  std::string roaming_;  // no trailing slash
  std::optional<std::string> secret_;
  std::shared_ptr<KeystoreLock::State> lockState_;
};

// The operations on the process-wide storage.
std::string userProfileFolder();
std::string roamingAppDataFolder();
std::string keystoreFilePath();
std::string keystoreSecret();
std::vector<unsigned char> keystoreKey();
std::string keystorePassword();
std::string keyPairFileName(const std::vector<unsigned char>& modulus);
void saveKeyPairFile(const std::vector<unsigned char>& modulus, const std::string& content);
std::string loadKeyPairFile(const std::vector<unsigned char>& modulus);
void removeKeyPairFile(const std::vector<unsigned char>& modulus);
std::string keyPairFileName(const quori::signer::RsaPublicKeyParts& parts);
void saveKeyPairFile(const quori::signer::ArchiveRepository& archive);
quori::signer::ArchiveRepository loadKeyPairFile(const quori::signer::RsaPublicKeyParts& parts);
void removeKeyPairFile(const quori::signer::RsaPublicKeyParts& parts);

// Creates a folder (0700) that does not exist, in its existing parent, and
// flushes it into that parent; an existing path is left as it is. userFolder
// is the folder of the user's that path lies in (the home folder,
// XDG_CONFIG_HOME), or path itself for a folder of the user's: the folders
// below userFolder on the way to path are the keystore's own, flushed into
// their parents whether made now or found made by a run killed before its
// flush; a folder of the user's found made is never flushed (see
// quori::PrivateFiles::ensureFolder). A failed flush is named a flush.
void createFolderIfMissing(const std::string& path, const std::string& userFolder);
// Makes a folder private to its owner (0700), the way this system hides it.
void hideFolder(const std::string& path);

// The envelope: AES-128-CBC with PKCS#7 padding under the key's first 16
// bytes and the fixed keystoreIv. Decryption leaves the padding in place (the
// Java KeyStore reader ignores bytes after its digest). A missing file reads
// as no bytes; a file that cannot be read (no regular file, larger than
// 16 MiB) is an error.
const std::vector<unsigned char>& keystoreIv();
std::vector<unsigned char> decryptFromFile(const std::string& path,
                                           const std::vector<unsigned char>& key);
void encryptToFile(const std::vector<unsigned char>& key, const std::string& path,
                   const std::vector<unsigned char>& plain);

// Two lower-case hexadecimal digits per character (its byte value) / per byte.
std::string hexEncodeString(const std::string& text);
std::string hexEncodeBytes(const std::vector<unsigned char>& bytes);
// One byte per two characters, each pair read as a hexadecimal number up to
// its first character that is not a hexadecimal digit.
std::vector<unsigned char> hexToBytes(const std::string& text);
// Replaces the file (atomically, 0600) with the text and one line end.
void writeTextFile(const std::string& path, const std::string& text);
// Replaces the file (atomically, 0600) with bytes.
void writeFileAtomically(const std::string& path, const std::string& bytes);
// 16 fresh random bytes.
std::vector<unsigned char> generateRandomBytes();

}  // namespace quori::signer::ext
