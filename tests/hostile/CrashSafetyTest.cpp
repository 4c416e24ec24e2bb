// Every kind of file the host writes, written in a loop by a child process
// that is killed (SIGKILL) at random moments: each kill must leave either the
// old or the new file, never a broken one. In the host's own folders, once the
// next write of that kind has run under their lock, no temporary file is left
// beside it; elsewhere such names stay as they are.
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include "PrivateFiles.h"
#include "UnnamedFile.h"
#include "commands/SignatureOutputFile.h"
#include "keystore/KeystoreStorage.h"
#include "platform/CertificateEntry.h"
#include "platform/CryptoKeys.h"
#include "platform/KeyContainer.h"
#include "platform/StoreFolder.h"
#include "platform/StoreLocations.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using quori::PrivateFiles;
using quori::test::TempDir;

constexpr int kKills = 40;

// The content of the n-th write: recognisable as complete (it ends with its
// own index) and large enough that writing it takes a moment.
std::string version(int n) {
  const std::string tag = "version " + std::to_string(n) + "\n";
  return tag + std::string(64 * 1024 + (n % 7) * 1000, static_cast<char>('a' + n % 26)) + tag;
}

bool isSomeVersion(const std::string& bytes) {
  const auto end = bytes.find('\n');
  if (end == std::string::npos) return false;
  const std::string tag = bytes.substr(0, end + 1);
  if (tag.rfind("version ", 0) != 0) return false;
  return bytes == version(std::atoi(tag.c_str() + 8));
}

std::vector<std::string> temporaryFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : quori::test::folderEntries(folder)) {
    if (quori::UnnamedFile::isTemporaryName(name)) found.push_back(name);
  }
  return found;
}

// What a writer killed between naming its file and renaming it leaves: the
// window is a few microseconds wide, so besides the kills each check plants one.
void plantLeftover(const std::string& folder) {
  quori::test::writeFile(folder + "/" + quori::UnnamedFile::kTemporaryPrefix + "Kil1ed", "half");
}

// In a folder no lock guards, the next write leaves every file of a temporary
// file's name as it is (a writer's own hidden names are random, and such a
// name may as well be the user's own file); then the test clears them, as
// the user would.
void expectTheNextWriteLeavesTemporaryNames(const std::string& folder,
                                            const std::function<void()>& write) {
  plantLeftover(folder);
  const std::vector<std::string> before = temporaryFilesIn(folder);
  write();
  EXPECT_EQ(temporaryFilesIn(folder), before);
  EXPECT_EQ(quori::test::readFile(folder + "/" + quori::UnnamedFile::kTemporaryPrefix + "Kil1ed"),
            "half");
  for (const std::string& name : before) ::unlink((folder + "/" + name).c_str());
}

// Runs writeLoop in a child kKills times, killing it after a random delay;
// after each kill, check(kill) inspects what the child left. Answers how many
// kills left a named temporary file behind (the window was hit).
void killWhileWriting(const std::function<void(int)>& writeLoop,
                      const std::function<void(int)>& check) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(500, 25000);
  for (int kill = 0; kill < kKills && !::testing::Test::HasFatalFailure(); ++kill) {
    const pid_t child = quori::test::forkSingleThreaded();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        writeLoop(kill);
      } catch (...) {
        ::_exit(97);
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    check(kill);
  }
}

// A loop that never ends by itself: n counts the writes of every child.
void forever(int kill, const std::function<void(int)>& write) {
  for (int n = kill * 100000;; ++n) write(n);
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("HOME", home_.path().c_str(), 1); }
  TempDir home_;
};

// Replacing a file (keystore exports, and the primitive under the store and
// the keystore): a kill leaves old or new. Exports go to a folder of the
// user's that nothing locks: what a killed one left there stays.
TEST_F(CrashSafety, ReplacedFileIsOldOrNew) {
  TempDir folder;
  const std::string path = folder.file("exported.pfx");
  PrivateFiles::writeAtomically(path, version(0));
  int leftovers = 0;
  killWhileWriting(
      [&](int kill) {
        forever(kill, [&](int n) { PrivateFiles::writeAtomically(path, version(n)); });
      },
      [&](int) {
        EXPECT_TRUE(isSomeVersion(quori::test::readFile(path)));
        leftovers += !temporaryFilesIn(folder.path()).empty();
        expectTheNextWriteLeavesTemporaryNames(
            folder.path(), [&] { PrivateFiles::writeAtomically(path, version(1)); });
        EXPECT_TRUE(isSomeVersion(quori::test::readFile(path)));
      });
  std::cout << "kills that left a temporary file in the export folder: " << leftovers << "\n";
}

// Files made once and never replaced (".pfxk", "_out.pfx", requests): a kill
// leaves no file or the complete one, and never a temporary file.
TEST_F(CrashSafety, ExclusivelyCreatedFileIsAbsentOrComplete) {
  TempDir folder;
  const std::string path = folder.file("alias.pfxk");
  killWhileWriting(
      [&](int kill) {
        forever(kill, [&](int n) {
          PrivateFiles::remove(path);
          PrivateFiles::createExclusively(path, version(n));
        });
      },
      [&](int) {
        if (quori::test::fileExists(path)) {
          EXPECT_TRUE(isSomeVersion(quori::test::readFile(path)));
        }
        EXPECT_TRUE(temporaryFilesIn(folder.path()).empty());
      });
}

// The certificate stores: certificates and their properties.
TEST_F(CrashSafety, StoreCertificateAndPropertiesAreOldOrNew) {
  const std::string der = quori::test::readFile(quori::test::pki::der("person"));
  const auto entry = platform::CertificateEntry::fromDer(der);
  ASSERT_TRUE(entry);
  const platform::StoreFolder store(platform::StoreLocations::storeFolder("My"));
  auto setName = [&](int n) {
    store.updateProperties(entry->thumbprint(), [n](platform::CertProperties& properties) {
      properties.friendlyName = version(n);
    });
  };
  ASSERT_TRUE(store.add(*entry));
  killWhileWriting(
      [&](int kill) {
        forever(kill, [&](int n) {
          if (n % 4 == 0) {
            store.remove(entry->thumbprint());
            store.add(*entry);
          }
          setName(n);
        });
      },
      [&](int) {
        if (auto loaded = store.loadOne(entry->thumbprint())) {
          EXPECT_EQ(loaded->der(), der);
          if (loaded->properties.friendlyName) {
            EXPECT_TRUE(isSomeVersion(*loaded->properties.friendlyName));
          }
        }
        // The next write, under the store's lock, clears what a kill left.
        plantLeftover(store.path());
        if (!store.loadOne(entry->thumbprint())) store.add(*entry);
        setName(1);
        EXPECT_EQ(temporaryFilesIn(store.path()), std::vector<std::string>{});
      });
}

// Key containers: the key is there complete (with its flags) or not at all.
TEST_F(CrashSafety, KeyContainerHoldsTheWholeKeyOrNone) {
  const std::string pem = quori::test::readFile(quori::test::pki::keyPem("person"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  const platform::KeyContainer container("crash-safety", false);
  killWhileWriting(
      [&](int kill) {
        forever(kill, [&](int) {
          container.destroy();
          container.create();
          container.storeKey(AT_KEYEXCHANGE, key, true);
        });
      },
      [&](int) {
        if (const auto stored = container.key(AT_KEYEXCHANGE)) {
          EXPECT_EQ(EVP_PKEY_eq(stored->key.get(), key), 1);
          EXPECT_TRUE(stored->exportable);
        }
        // The next store into the container, under the lock, clears what a kill left.
        if (!container.exists()) container.create();
        if (container.key(AT_KEYEXCHANGE)) {
          container.destroy();
          container.create();
        }
        const std::string folder = platform::StoreLocations::keyContainersFolder(false);
        for (const std::string& name : quori::test::folderEntries(folder)) {
          if (name != ".lock") plantLeftover(folder + "/" + name);
        }
        ASSERT_TRUE(container.storeKey(AT_KEYEXCHANGE, key, true));
        for (const std::string& name : quori::test::folderEntries(folder)) {
          if (name == ".lock") continue;
          EXPECT_EQ(temporaryFilesIn(folder + "/" + name), std::vector<std::string>{});
        }
      });
  EVP_PKEY_free(key);
}

// The keystore file: the encrypted keystore decrypts to the old or the new.
TEST_F(CrashSafety, KeystoreIsOldOrNew) {
  namespace ext = quori::signer::ext;
  ::mkdir((home_.path() + "/profile").c_str(), 0700);
  ::mkdir((home_.path() + "/roaming").c_str(), 0700);
  ext::KeystoreStorage storage(home_.path() + "/profile", home_.path() + "/roaming");
  const std::string path = storage.keystoreFilePath();
  const std::vector<unsigned char> key = storage.keystoreKey();
  auto save = [&](int n) {
    ext::KeystoreLock held = storage.lock();
    storage.removeTemporaryFiles(held);
    const std::string text = version(n);
    ext::encryptToFile(key, path, std::vector<unsigned char>(text.begin(), text.end()));
  };
  save(0);
  killWhileWriting([&](int kill) { forever(kill, save); },
                   [&](int) {
                     const auto plain = ext::decryptFromFile(path, key);
                     std::string text(plain.begin(), plain.end());
                     // The padding stays after the text.
                     if (!text.empty())
                       text.resize(text.size() - static_cast<unsigned char>(text.back()));
                     EXPECT_TRUE(isSomeVersion(text));
                     plantLeftover(path.substr(0, path.rfind('/')));
                     save(1);
                     EXPECT_EQ(temporaryFilesIn(path.substr(0, path.rfind('/'))),
                               std::vector<std::string>{});
                   });
}

// Pending key pairs of the keystore: absent or complete, never replaced.
TEST_F(CrashSafety, PendingKeyPairIsAbsentOrComplete) {
  namespace ext = quori::signer::ext;
  ::mkdir((home_.path() + "/profile").c_str(), 0700);
  ::mkdir((home_.path() + "/roaming").c_str(), 0700);
  ext::KeystoreStorage storage(home_.path() + "/profile", home_.path() + "/roaming");
  const std::vector<unsigned char> modulus(256, 0xA5);
  const std::string path = storage.keyPairFileName(modulus);
  killWhileWriting(
      [&](int kill) {
        forever(kill, [&](int n) {
          storage.removeKeyPairFile(modulus);
          storage.saveKeyPairFile(modulus, version(n));
        });
      },
      [&](int) {
        if (quori::test::fileExists(path)) {
          EXPECT_TRUE(isSomeVersion(quori::test::readFile(path)));
        }
        EXPECT_EQ(temporaryFilesIn(path.substr(0, path.rfind('/'))), std::vector<std::string>{});
      });
}

// Signature files: the target is the old file or the complete new one, in a
// folder of the user's that nothing locks.
TEST_F(CrashSafety, SignatureFileIsOldOrNew) {
  TempDir folder;
  const std::string path = folder.file("document.pdf.p7s");
  quori::test::writeFile(path, version(0));
  int leftovers = 0;
  auto write = [&](int n) {
    QuorivaneLibrary::SignatureOutputFile out(path);
    const std::string bytes = version(n);
    using Commit = QuorivaneLibrary::SignatureOutputFile::Commit;
    if (!out.create() || !out.write(bytes.data(), bytes.size()) ||
        out.commit([](int) { return true; }) != Commit::Written) {
      throw std::runtime_error("signature file not written");
    }
  };
  killWhileWriting([&](int kill) { forever(kill, write); },
                   [&](int) {
                     EXPECT_TRUE(isSomeVersion(quori::test::readFile(path)));
                     leftovers += !temporaryFilesIn(folder.path()).empty();
                     expectTheNextWriteLeavesTemporaryNames(folder.path(), [&] { write(1); });
                     EXPECT_TRUE(isSomeVersion(quori::test::readFile(path)));
                   });
  std::cout << "kills that left a temporary file beside the signature: " << leftovers << "\n";
}

}  // namespace
