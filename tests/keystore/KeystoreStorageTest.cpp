// The keystore on disk: secret pieces, the derived key and password, the
// encrypted envelope, atomic saves, the lock and the pending key pairs.
#include "KeystoreTestSupport.h"
#include "keystore/CkJavaKeyStore.h"
#include "keystore/KeystoreErrors.h"
#include "keystore/KeystoreStorage.h"

#include "Base64.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace keystore_test;
using namespace quori::signer::ext;
using quori::test::fileExists;
using quori::test::fileMode;
using quori::test::folderEntries;
using quori::test::readFile;
using quori::test::runInChild;
using quori::test::TempDir;
using quori::test::writeFile;

namespace {

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

class KeystoreStorageTest : public ::testing::Test {
 protected:
  KeystoreStorageTest() { mkdir(profile().c_str(), 0755); }
  std::string profile() const { return home_.path() + "/home"; }
  std::string roaming() const { return profile() + "/.config"; }
  std::unique_ptr<KeystoreStorage> storage() const {
    return std::make_unique<KeystoreStorage>(profile(), roaming());
  }
  std::string keystorePath() const { return profile() + "/.Quorivane/repo.jks"; }

  // Writes the four pieces of a known secret.
  void writeSecret(const std::string& secret) const {
    auto s = storage();
    const auto pieces = s->secretPiecePaths();
    for (size_t i = 0; i < 4; ++i) {
      createFolderIfMissing(roaming(), roaming());
      createFolderIfMissing(folderOf(pieces[i]), folderOf(folderOf(pieces[i])));
      writeFile(pieces[i], secret.substr(i * 8, 8) + "\n");
    }
  }

  TempDir home_;
};

TEST_F(KeystoreStorageTest, FirstRunMakesPrivateSecretPiecesAndNoKeystore) {
  auto s = storage();
  const std::string secret = s->keystoreSecret();
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

  const auto pieces = s->secretPiecePaths();
  const std::vector<std::string> expected = {
      roaming() + "/Quorivane/504752455050", roaming() + "/Quorivane/504752455053",
      profile() + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}/504752455054",
      profile() + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}/504752455051"};
  EXPECT_EQ(pieces, expected);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(readFile(pieces[i]), secret.substr(i * 8, 8) + "\n") << pieces[i];
    EXPECT_EQ(fileMode(pieces[i]), 0600u) << pieces[i];
    EXPECT_EQ(fileMode(folderOf(pieces[i])), 0700u) << pieces[i];
  }
  EXPECT_EQ(folderEntries(folderOf(pieces[0])),
            (std::vector<std::string>{"504752455050", "504752455053"}));
  EXPECT_FALSE(fileExists(keystorePath()));

  // Key and password follow from the secret; a later run reads the same.
  const auto key = s->keystoreKey();
  EXPECT_EQ(hexEncodeBytes(key), secret);
  EXPECT_EQ(s->keystorePassword(), base64_encode(key.data(), 16));
  EXPECT_EQ(s->keystorePassword().size(), 24u);
  EXPECT_EQ(storage()->keystoreSecret(), secret);
}

TEST_F(KeystoreStorageTest, KeystoreFilePathMakesAPrivateFolder) {
  EXPECT_EQ(storage()->keystoreFilePath(), keystorePath());
  EXPECT_EQ(fileMode(folderOf(keystorePath())), 0700u);
  EXPECT_EQ(KeystoreStorage(profile() + "/", roaming()).userProfileFolder(), profile() + "/");
  EXPECT_THROW(KeystoreStorage("relative/home", roaming()), KeystoreError);
  EXPECT_THROW(KeystoreStorage("", roaming()), KeystoreError);
}

// A missing piece while a keystore (or a pending key pair) exists is an
// error, and nothing is written: a new secret would lock the user out.
TEST_F(KeystoreStorageTest, MissingPieceIsAnErrorWhileKeysDependOnTheSecret) {
  const std::vector<unsigned char> modulus(256, 0x42);
  struct Case {
    const char* name;
    std::function<void(KeystoreStorage&)> keep;
  };
  const Case cases[] = {
      {"keystore file",
       [&](KeystoreStorage& s) {
         encryptToFile(s.keystoreKey(), s.keystoreFilePath(), {1, 2, 3});
       }},
      {"pending key pair",
       [&](KeystoreStorage& s) { s.saveKeyPairFile(modulus, "par de chaves"); }},
  };
  for (const auto& c : cases) {
    TempDir home;
    const std::string profile = home.path();
    auto first = std::make_unique<KeystoreStorage>(profile, profile + "/.config");
    first->keystoreSecret();
    c.keep(*first);
    const auto pieces = first->secretPiecePaths();
    std::vector<std::string> before;
    for (const auto& p : pieces) before.push_back(readFile(p));
    ASSERT_EQ(unlink(pieces[2].c_str()), 0);

    KeystoreStorage second(profile, profile + "/.config");
    try {
      second.keystoreSecret();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const KeystoreError& e) {
      // The piece by its file name: the message may reach a page.
      EXPECT_EQ(std::string(e.what()).rfind(
                    "Keystore secret piece 504752455054 is missing while 504752455050 exists", 0),
                0u)
          << c.name << e.what();
      EXPECT_EQ(std::string(e.what()).find(profile), std::string::npos) << c.name << e.what();
    }
    EXPECT_FALSE(fileExists(pieces[2])) << c.name;
    for (size_t i : {0u, 1u, 3u}) EXPECT_EQ(readFile(pieces[i]), before[i]) << c.name;
  }
}

// Without any keys, a missing piece is still an error while another piece
// exists (its keystore may be restored later); only without any piece is a
// new secret made.
TEST_F(KeystoreStorageTest, NewSecretOnlyWithoutAnyPiece) {
  const std::string old = storage()->keystoreSecret();
  const auto pieces = storage()->secretPiecePaths();
  ASSERT_EQ(unlink(pieces[0].c_str()), 0);
  try {
    storage()->keystoreSecret();
    ADD_FAILURE() << "no error";
  } catch (const KeystoreError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Keystore secret piece 504752455050 is missing while 504752455053 exists; the secret "
              "cannot be completed without it");
  }
  EXPECT_FALSE(fileExists(pieces[0]));
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(readFile(pieces[i]), old.substr(i * 8, 8) + "\n");

  for (size_t i = 1; i < 4; ++i) ASSERT_EQ(unlink(pieces[i].c_str()), 0);
  const std::string fresh = storage()->keystoreSecret();
  EXPECT_NE(fresh, old);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(readFile(pieces[i]), fresh.substr(i * 8, 8) + "\n");
}

// A first creation of the secret that a killed host left unfinished (its mark
// beside the lock, some pieces, a temporary file) is begun again by the next
// one, or completed when all four pieces were written; its temporary files go.
TEST_F(KeystoreStorageTest, AnInterruptedFirstCreationIsBegunAgainOrCompleted) {
  const std::string mark = profile() + "/.Quorivane/secret-incomplete";
  for (const size_t written : {0u, 1u, 3u, 4u}) {
    SCOPED_TRACE("pieces written before the kill: " + std::to_string(written));
    TempDir home;
    KeystoreStorage before(home.path(), home.path() + "/.config");
    const std::string old = before.keystoreSecret();
    const auto pieces = before.secretPiecePaths();
    for (size_t i = written; i < 4; ++i) ASSERT_EQ(unlink(pieces[i].c_str()), 0);
    writeFile(home.path() + "/.Quorivane/secret-incomplete", "");
    const std::string leftOver = folderOf(pieces[written == 4 ? 3 : written]) + "/.tmp-Ab3xYz";
    writeFile(leftOver, "half");

    KeystoreStorage after(home.path(), home.path() + "/.config");
    const std::string secret = after.keystoreSecret();
    if (written == 4) {
      EXPECT_EQ(secret, old);
    } else {
      EXPECT_NE(secret, old);
    }
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(readFile(pieces[i]), secret.substr(i * 8, 8) + "\n");
    EXPECT_FALSE(fileExists(home.path() + "/.Quorivane/secret-incomplete"));
    EXPECT_FALSE(fileExists(leftOver));
    EXPECT_EQ(KeystoreStorage(home.path(), home.path() + "/.config").keystoreSecret(), secret);
  }
  // A successful first creation leaves no mark behind.
  storage()->keystoreSecret();
  EXPECT_FALSE(fileExists(mark));
  EXPECT_EQ(folderEntries(profile() + "/.Quorivane"), (std::vector<std::string>{"repo.lock"}));
}

// With the mark but a keystore file too (restored meanwhile), the pieces are
// not replaced: the keystore may need them.
TEST_F(KeystoreStorageTest, AnInterruptedCreationBesideAKeystoreIsLeftAsItIs) {
  auto first = storage();
  encryptToFile(first->keystoreKey(), first->keystoreFilePath(), {1, 2, 3});
  const auto pieces = first->secretPiecePaths();
  ASSERT_EQ(unlink(pieces[3].c_str()), 0);
  writeFile(profile() + "/.Quorivane/secret-incomplete", "");
  const std::string keystore = readFile(keystorePath());
  EXPECT_THROW(storage()->keystoreSecret(), KeystoreError);
  EXPECT_FALSE(fileExists(pieces[3]));
  EXPECT_EQ(readFile(keystorePath()), keystore);
}

// A piece is 8 hexadecimal characters and at most one line end. Anything
// else is an error naming the piece by its file name, never a part of a key
// (four empty pieces would give an all-zero key), and nothing is written.
TEST_F(KeystoreStorageTest, APieceNotOfItsSizeAndFormIsAnError) {
  const std::string secret = "00112233445566778899aabbccddeeff";
  struct Case {
    const char* content;
    const char* fault;
  };
  const Case cases[] = {
      {"", "is empty"},
      {"\n", "does not hold 8 hexadecimal characters"},
      {"abc\r\n", "does not hold 8 hexadecimal characters"},
      {"8899aab\n", "does not hold 8 hexadecimal characters"},
      {"8899aabbc\n", "does not hold 8 hexadecimal characters"},
      {"8899aabg\n", "does not hold 8 hexadecimal characters"},
      {"8899aabb\n\n", "does not hold 8 hexadecimal characters"},
      {" 8899aabb\n", "does not hold 8 hexadecimal characters"},
  };
  for (const Case& c : cases) {
    writeSecret(secret);
    const auto pieces = storage()->secretPiecePaths();
    writeFile(pieces[2], c.content);
    try {
      storage()->keystoreSecret();
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const KeystoreError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Keystore secret piece 504752455054 ") +
                                           c.fault + "; the keystore cannot be opened with it");
    }
    EXPECT_EQ(readFile(pieces[2]), c.content);
    EXPECT_FALSE(fileExists(keystorePath()));
  }

  // A piece that is too long to be one is not read through.
  writeFile(storage()->secretPiecePaths()[1], std::string(1 << 20, 'a'));
  EXPECT_THROW(storage()->keystoreSecret(), KeystoreError);

  // Without a line end, or with Windows' line end, a piece reads as it is.
  writeSecret(secret);
  writeFile(storage()->secretPiecePaths()[1], "44556677");
  writeFile(storage()->secretPiecePaths()[3], "CCDDEEFF\r\n");
  EXPECT_EQ(storage()->keystoreSecret(),
            "0011223344556677"
            "8899aabbCCDDEEFF");
}

// A piece that is no regular file (a folder, a pipe that nobody writes, a link
// to a device) is an error at once, and nothing is written.
TEST_F(KeystoreStorageTest, APieceThatIsNoRegularFileIsAnErrorAtOnce) {
  const std::vector<std::function<void(const std::string&)>> plants = {
      [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
      [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
      [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
  };
  for (size_t i = 0; i < plants.size(); ++i) {
    writeSecret("00112233445566778899aabbccddeeff");
    const std::string piece = storage()->secretPiecePaths()[i];
    ASSERT_EQ(unlink(piece.c_str()), 0);
    plants[i](piece);
    try {
      storage()->keystoreSecret();
      ADD_FAILURE() << "read " << i;
    } catch (const KeystoreError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot read " + piece.substr(piece.rfind('/') + 1) + ": it is not a regular file");
    }
    EXPECT_FALSE(fileExists(keystorePath()));
    ASSERT_EQ(std::system(("rm -rf '" + piece + "'").c_str()), 0);
    writeFile(piece, "00000000\n");
  }
}

// The keystore file, a pending key pair and the lock: a pipe nobody writes, a
// link to a device or a file too large for its kind is the storage's error at
// once, never a wait nor a read without end.
TEST_F(KeystoreStorageTest, KeystoreFilesThatAreNoRegularFilesAreErrorsAtOnce) {
  auto s = storage();
  const auto key = s->keystoreKey();
  const std::string keystore = s->keystoreFilePath();
  const std::vector<unsigned char> modulus(256, 0x42);
  const std::string pending = s->keyPairFileName(modulus);
  ASSERT_EQ(mkdir(folderOf(pending).c_str(), 0700), 0);
  const std::string lock = profile() + "/.Quorivane/repo.lock";

  ASSERT_EQ(mkfifo(keystore.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", pending.c_str()), 0);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
  const auto message = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const KeystoreError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { decryptFromFile(keystore, key); }),
            "Cannot read repo.jks: it is not a regular file");
  EXPECT_EQ(message([&] { s->loadKeyPairFile(modulus); }),
            "Cannot read " + pending.substr(pending.rfind('/') + 1) + ": it is not a regular file");
  EXPECT_EQ(message([&] { s->lock(std::chrono::milliseconds(0)); }),
            "Cannot open the keystore lock repo.lock: it is not a regular file");

  // A keystore larger than any the host writes (16 MiB) is not read in.
  ASSERT_EQ(unlink(keystore.c_str()), 0);
  writeFile(keystore, "");
  ASSERT_EQ(truncate(keystore.c_str(), 16 * 1024 * 1024 + 16), 0);
  EXPECT_EQ(message([&] { decryptFromFile(keystore, key); }),
            "Cannot read repo.jks: it is larger than 16777216 bytes");
}

TEST(KeystoreHexTest, HexConversions) {
  EXPECT_EQ(hexEncodeString("PGREPP"), "504752455050");
  EXPECT_EQ(hexEncodeBytes({0x00, 0xAB, 0xFF}), "00abff");
  EXPECT_EQ(hexToBytes("00abFF7"), (std::vector<unsigned char>{0x00, 0xAB, 0xFF}));
  // A pair is read up to its first character that is not a digit.
  EXPECT_EQ(hexToBytes("a!zz"), (std::vector<unsigned char>{0x0A, 0x00}));
}

TEST_F(KeystoreStorageTest, EnvelopeSizesAndOpensslInterop) {
  auto s = storage();
  writeSecret("00112233445566778899aabbccddeeff");
  const auto key = s->keystoreKey();
  const std::string path = s->keystoreFilePath();
  const std::string plainFile = home_.file("plain");
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    std::vector<unsigned char> plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 31 + 7);
    encryptToFile(key, path, plain);
    const size_t expectedSize = (n / 16 + 1) * 16;
    EXPECT_EQ(readFile(path).size(), expectedSize) << n;
    EXPECT_EQ(fileMode(path), 0600u);

    const auto back = decryptFromFile(path, key);
    ASSERT_EQ(back.size(), expectedSize) << n;  // the padding stays
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin())) << n;

    std::string output;
    ASSERT_EQ(run("openssl enc -d -aes-128-cbc -K " + hexEncodeBytes(key) + " -iv " +
                      hexEncodeBytes(keystoreIv()) + " -in " + shellWord(path) + " -out " +
                      shellWord(plainFile),
                  &output),
              0)
        << output;
    EXPECT_EQ(readFile(plainFile), toString(plain)) << n;
  }
  EXPECT_EQ(folderEntries(folderOf(path)), (std::vector<std::string>{"repo.jks"}));
}

TEST_F(KeystoreStorageTest, OnlyAMissingKeystoreReadsAsEmpty) {
  const std::vector<unsigned char> key(16, 0x01);
  const std::string path = home_.file("repo.jks");
  EXPECT_TRUE(decryptFromFile(path, key).empty());
  writeFile(path, "");
  EXPECT_TRUE(decryptFromFile(path, key).empty());
  for (size_t n : {15u, 17u}) {
    writeFile(path, std::string(n, 'x'));
    try {
      decryptFromFile(path, key);
      ADD_FAILURE() << n;
    } catch (const KeystoreError& e) {
      EXPECT_STREQ(e.what(), "Could not decrypt content");
    }
  }
  // A keystore that is there but cannot be read is an error, not an empty store.
  unlink(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_THROW(decryptFromFile(path, key), KeystoreError);
}

// keytool writes a keystore under the password of a known secret; encrypted
// by openssl it loads here and its key signs.
TEST_F(KeystoreStorageTest, KeytoolKeystoreInTheEnvelopeLoads) {
  writeSecret(fixtureText("known-secret.secret"));
  auto s = storage();
  const std::string path = s->keystoreFilePath();
  std::string output;
  ASSERT_EQ(run("openssl enc -aes-128-cbc -K " + hexEncodeBytes(s->keystoreKey()) + " -iv " +
                    hexEncodeBytes(keystoreIv()) + " -in " +
                    shellWord(fixture("known-secret.jks")) + " -out " + shellWord(path),
                &output),
            0)
      << output;
  CkJavaKeyStore store;
  ASSERT_TRUE(
      store.LoadFile(s->keystorePassword().c_str(), decryptFromFile(path, s->keystoreKey())))
      << store.lastErrorText();
  ASSERT_EQ(store.numPrivateKeys(), 1);
  auto key = store.GetPrivateKey("senha do usu\xC3\xA1rio", 0);
  ASSERT_TRUE(key) << store.lastErrorText();
  EXPECT_TRUE(keySignsForCertificate(key->key(), store.GetCertChain(0)->GetCert(0)->x509()));
}

// A keystore saved here, decrypted by openssl, lists in keytool under the
// keystore password.
TEST_F(KeystoreStorageTest, SavedKeystoreDecryptsAndListsInKeytool) {
  auto s = storage();
  CkJavaKeyStore store;
  CkCert self = certWithKey(fixture("self.pem"), fixture("self.key"));
  ASSERT_TRUE(store.AddPrivateKey(self, "5f1c0c5e-8d0b-4a6e-9a53-0c7d2e8f6b1a", "senha"));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(store.ToBinary(s->keystorePassword().c_str(), bytes));
  encryptToFile(s->keystoreKey(), s->keystoreFilePath(), bytes);

  const std::string plain = home_.file("plain.jks");
  std::string output;
  ASSERT_EQ(run("openssl enc -d -aes-128-cbc -K " + hexEncodeBytes(s->keystoreKey()) + " -iv " +
                    hexEncodeBytes(keystoreIv()) + " -in " + shellWord(keystorePath()) + " -out " +
                    shellWord(plain),
                &output),
            0)
      << output;
  EXPECT_EQ(readFile(plain), toString(bytes));
  ASSERT_EQ(run("keytool -list -keystore " + shellWord(plain) + " -storetype JKS -storepass " +
                    shellWord(s->keystorePassword()),
                &output),
            0)
      << output;
  EXPECT_NE(output.find("5f1c0c5e-8d0b-4a6e-9a53-0c7d2e8f6b1a, "), std::string::npos) << output;
}

// A save that cannot be written completely is an error and the old keystore
// stays as it was. The child process may write only a few kilobytes.
TEST_F(KeystoreStorageTest, FailedSaveIsAnErrorAndKeepsTheOldFile) {
  const std::vector<unsigned char> key(16, 0x07);
  const std::string path = storage()->keystoreFilePath();
  encryptToFile(key, path, std::vector<unsigned char>(1000, 'o'));
  const std::string old = readFile(path);

  const int status = runInChild([&] {
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    try {
      encryptToFile(key, path, std::vector<unsigned char>(100000, 'n'));
    } catch (const KeystoreError&) {
      return 7;
    }
    return 0;
  });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(folderEntries(folderOf(path)), (std::vector<std::string>{"repo.jks"}));

  // A folder that does not exist cannot take a save either.
  EXPECT_THROW(encryptToFile(key, home_.file("none/repo.jks"), {1}), KeystoreError);
}

// A host killed at any moment of a save leaves the old keystore or the new
// one, never a mixture or a truncated file.
TEST_F(KeystoreStorageTest, KilledSaveLeavesTheOldOrTheNewKeystore) {
  const std::vector<unsigned char> key(16, 0x09);
  const std::string path = storage()->keystoreFilePath();
  const std::vector<unsigned char> oldPlain(4 << 20, 'o');
  const std::vector<unsigned char> newPlain(4 << 20, 'n');
  encryptToFile(key, path, oldPlain);
  const std::string oldFile = readFile(path);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runInChild([&] {
              encryptToFile(key, home_.file("probe.jks"), newPlain);
              return 0;
            }),
            0);
  const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  const std::string newFile = readFile(home_.file("probe.jks"));

  std::mt19937 random(12345);
  int killedMidway = 0;
  for (int round = 0; round < 24; ++round) {
    const pid_t pid = quori::test::forkSingleThreaded();
    if (pid == 0) {
      encryptToFile(key, path, newPlain);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (saveTime.count() + 1)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killedMidway;
    const std::string now = readFile(path);
    ASSERT_TRUE(now == oldFile || now == newFile) << "round " << round << ": " << now.size();
    if (now == newFile) encryptToFile(key, path, oldPlain);
  }
  EXPECT_GT(killedMidway, 0);
  for (const auto& name : folderEntries(folderOf(path))) {
    EXPECT_EQ(fileMode(folderOf(path) + "/" + name), 0600u) << name;
  }
}

TEST_F(KeystoreStorageTest, LockIsExclusiveBetweenHostsAndReentrantWithinOne) {
  auto first = storage();
  auto second = storage();  // another host on the same profile
  {
    KeystoreLock held = first->lock();
    KeystoreLock nested = first->lock(std::chrono::milliseconds(0));
    const auto started = std::chrono::steady_clock::now();
    try {
      second->lock(std::chrono::milliseconds(300));
      ADD_FAILURE() << "the lock was taken twice";
    } catch (const KeystoreError& e) {
      EXPECT_STREQ(e.what(), "The keystore is in use by another process");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  }
  EXPECT_NO_THROW(second->lock(std::chrono::milliseconds(0)));
  EXPECT_EQ(fileMode(profile() + "/.Quorivane/repo.lock"), 0600u);
}

TEST_F(KeystoreStorageTest, ALockFileThatIsALinkIsRefusedAndNothingIsMadeThroughIt) {
  storage()->lock();  // makes the folder
  const std::string lock = profile() + "/.Quorivane/repo.lock";
  const std::string planted = home_.path() + "/planted";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink(planted.c_str(), lock.c_str()), 0);
  try {
    storage()->lock(std::chrono::milliseconds(0));
    ADD_FAILURE() << "a link was taken for the lock";
  } catch (const KeystoreError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open the keystore lock repo.lock: it is a symbolic link");
  }
  EXPECT_NE(access(planted.c_str(), F_OK), 0);
}

TEST_F(KeystoreStorageTest, LockOfAKilledHostIsReleased) {
  storage()->keystoreFilePath();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = quori::test::forkSingleThreaded();
  if (pid == 0) {
    KeystoreLock held = storage()->lock();
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_THROW(storage()->lock(std::chrono::milliseconds(100)), KeystoreError);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_NO_THROW(storage()->lock(std::chrono::milliseconds(2000)));
  close(ready[0]);
  close(ready[1]);
}

TEST_F(KeystoreStorageTest, PendingKeyPairsArePrivateExclusiveAndPersistent) {
  auto s = storage();
  std::vector<unsigned char> modulus(256);
  for (size_t i = 0; i < modulus.size(); ++i)
    modulus[i] = static_cast<unsigned char>(0xC1 + i * 13);
  const std::string name = s->keyPairFileName(modulus);
  EXPECT_EQ(folderOf(name), profile() + "/.Quorivane/pending");
  const std::string base = name.substr(name.find_last_of('/') + 1);
  EXPECT_EQ(base.size(), 24u + 4u) << base;
  EXPECT_EQ(base.substr(24), ".pem");
  EXPECT_EQ(base.substr(0, 24), base64_encode(modulus.data(), 18));

  // Only the first 18 bytes name the file; "/" and "+" are left out.
  std::vector<unsigned char> sameStart = modulus;
  sameStart.back() ^= 0xFF;
  EXPECT_EQ(s->keyPairFileName(sameStart), name);
  const std::vector<unsigned char> slashes(256, 0xFB);  // Base64 "+/v7+/v7..."
  const std::string other = s->keyPairFileName(slashes);
  const std::string otherBase = other.substr(other.find_last_of('/') + 1);
  EXPECT_EQ(otherBase.find_first_of("/+"), std::string::npos);
  EXPECT_EQ(otherBase, "v7v7v7v7v7v7.pem");
  EXPECT_THROW(s->keyPairFileName(std::vector<unsigned char>(17, 1)), KeystoreError);

  try {
    s->loadKeyPairFile(modulus);
    ADD_FAILURE() << "no error";
  } catch (const KeyPairFileNotFoundException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Key Pair file not found: ", 0), 0u) << e.what();
  }

  s->saveKeyPairFile(modulus, "-----BEGIN PUBLIC KEY-----\nprimeiro\n");
  EXPECT_EQ(fileMode(name), 0600u);
  EXPECT_EQ(fileMode(folderOf(name)), 0700u);
  EXPECT_EQ(storage()->loadKeyPairFile(modulus), "-----BEGIN PUBLIC KEY-----\nprimeiro\n");
  // A pending key is never overwritten.
  EXPECT_THROW(s->saveKeyPairFile(modulus, "segundo"), KeystoreError);
  EXPECT_EQ(readFile(name), "-----BEGIN PUBLIC KEY-----\nprimeiro\n");
  EXPECT_EQ(folderEntries(folderOf(name)), std::vector<std::string>{base});

  s->removeKeyPairFile(modulus);
  EXPECT_FALSE(fileExists(name));
  EXPECT_NO_THROW(s->removeKeyPairFile(modulus));
  EXPECT_THROW(s->loadKeyPairFile(modulus), KeyPairFileNotFoundException);
}

// The process-wide storage follows $HOME (and $XDG_CONFIG_HOME).
TEST_F(KeystoreStorageTest, ProcessStorageLivesUnderHome) {
  const int status = runInChild([&] {
    setenv("HOME", profile().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile() + "/xdg").c_str(), 1);
    if (userProfileFolder() != profile() + "/") return 1;
    if (keystoreFilePath() != keystorePath()) return 2;
    const std::string secret = keystoreSecret();
    if (readFile(profile() + "/xdg/Quorivane/504752455050") != secret.substr(0, 8) + "\n") return 3;
    if (keystorePassword() != base64_encode(keystoreKey().data(), 16)) return 4;
    const std::vector<unsigned char> modulus(128, 0x33);
    saveKeyPairFile(modulus, "par");
    if (readFile(profile() + "/.Quorivane/pending/MzMzMzMzMzMzMzMzMzMzMzMz.pem") != "par") return 5;
    if (loadKeyPairFile(modulus) != "par") return 6;
    removeKeyPairFile(modulus);
    return fileExists(keyPairFileName(modulus)) ? 7 : 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
