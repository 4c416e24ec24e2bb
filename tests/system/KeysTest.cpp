// Private keys of the stores: which certificates have one, signatures through
// both key interfaces checked by `openssl pkeyutl -verify`, decryption of
// what openssl encrypted, and key pairs that meet their certificates.
#include "SystemTestSupport.h"

#include "SignerTestSupport.h"
#include "support/TestPki.h"

#include "signer/CapiException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/DecryptionException.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"
#include "signer/SystemRepository.h"
#include "signer/WindowsPrivateKeyRef.h"

#include <filesystem>

namespace system_test {
namespace {

using quori::signer::CapiException;
using quori::signer::GeneratedKeyPair;
using quori::signer::KeyPairGenerationException;
using quori::signer::SystemRepository;
using quori::signer::WindowsPrivateKeyRef;
using quori::test::shellWord;

// Brings private keys into the stores in two ways, imported together with a certificate or
// generated in a key container, then signs and decrypts through SystemRepository and lets openssl
// judge the results. Imported keys are used through a key-storage handle and generated ones
// through the older container interface, so the tests also pin down where one kind fails and with
// which text. For the meeting of key and certificate, a separate process generates the pair,
// issueFor makes a certificate from its public key, and installCertificate has to find the
// container.
const Bytes kData = toBytes("Conteúdo assinado pelo titular\n");

class KeysTest : public SystemStoreTest {
 protected:
  // A certificate for the public key in publicKeyPem, issued by the test PKI's
  // issuing CA; returned with the PEM file's path.
  Certificate issueFor(const std::string& publicKeyPem, const std::string& commonName) {
    const std::string request = file("request.pem");
    const std::string extensions = file("extensions.cnf");
    const std::string issued = file("issued.pem");
    quori::test::writeFile(
        extensions,
        "basicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n");
    // A request must be signed with the private key that belongs to it, but the caller has just a
    // public key. The fixture key signs in its place, and the request serves to carry the subject.
    quori::test::oracle("openssl req -new -key " + shellWord(quori::test::pki::keyPem("fixture")) +
                        " -subj " + shellWord("/O=ICP-Brasil/CN=" + commonName) + " -out " +
                        shellWord(request));
    // -force_pubkey puts the caller's public key into the certificate instead of the fixture key
    // from the request. Without it the certificate would match no key in the containers.
    quori::test::oracle("openssl x509 -req -in " + shellWord(request) + " -force_pubkey " +
                        shellWord(publicKeyPem) + " -CA " +
                        shellWord(quori::test::pki::pem("issuing")) + " -CAkey " +
                        shellWord(quori::test::pki::keyPem("issuing")) +
                        " -set_serial 0x5151 -days 30 -extfile " + shellWord(extensions) +
                        " -out " + shellWord(issued));
    return Certificate(quori::test::readFile(issued));
  }

  // Generates a key pair in a process of its own and has it write the public key to publicKeyPem.
  // HOME points to the test's home folder, so the key container lands where the repositories of
  // this process look for it. The caller checks the exit status and error text.
  quori::test::RunResult probe(const std::string& label, const std::string& bits,
                               const std::string& publicKeyPem) {
    const std::string program = quori::test::binDir() + "/system_repository_probe";
    quori::test::RunOptions options;
    options.env = {{"HOME", home_.path()}};
    return quori::test::runProgram(program, {program, "generate", label, bits, publicKeyPem},
                                   options);
  }
};

// ---- Which certificates have a private key ----

TEST_F(KeysTest, HasPrivateKeyOnlyWhereTheKeyCanBeAcquired) {
  importPkcs12("person");            // MY: person with its key, its CAs without
  seed("AddressBook", {"company"});  // no key-provider property
  SystemRepository repository;
  EXPECT_TRUE(repository.hasPrivateKey(pki("person")));
  EXPECT_FALSE(repository.hasPrivateKey(pki("issuing")));
  EXPECT_FALSE(repository.hasPrivateKey(pki("company")));
  EXPECT_TRUE(repository.hasPrivateKey(pki("person"))) << "asked again";
  // A certificate that is in no store is an error, unlike one that is there without a key, which
  // answers false.
  EXPECT_THROW(repository.hasPrivateKey(pki("expired")),
               quori::signer::CertificateNotFoundException);

  // The key containers are gone: the link remains, the key does not.
  std::filesystem::remove_all(home_.path() + "/.quori-signer/keys");
  // A new repository cannot answer from anything the first one may have kept after its successful
  // look-up.
  SystemRepository later;
  EXPECT_FALSE(later.hasPrivateKey(pki("person")));
  // The same missing key is a plain false for hasPrivateKey but an exception here, because the
  // caller asked for the key itself.
  EXPECT_THROW(later.getPrivateKey(pki("person")), CapiException);
}

// ---- Key-storage keys (certificates imported with their key) ----

class StorageKeyTest : public KeysTest {
 protected:
  void SetUp() override { importPkcs12("person"); }
  // Constructed with the fixture, before SetUp imports the certificate, so it must read the stores
  // when it is asked and not when it is made.
  SystemRepository repository_;
};

TEST_F(StorageKeyTest, SignaturesOfEachDigestVerifyWithOpenssl) {
  for (const char* digest : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    SCOPED_TRACE(digest);
    const Bytes signature = repository_.sign(kData, pki("person"), digest);
    // An RSA signature is as long as the modulus whatever the digest: 2048 bits are 256 bytes.
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(opensslVerifies(pki("person"), kData, digest, signature));
  }
}

TEST_F(StorageKeyTest, TheKeyIsAStorageKeyThatSignsAnyNumberOfTimes) {
  const auto key = repository_.getPrivateKey(pki("person"));
  // The repository hands out keys through a base type; the handle and key spec are visible in the
  // Windows type alone.
  const auto* windows = dynamic_cast<const WindowsPrivateKeyRef*>(key.get());
  ASSERT_NE(windows, nullptr);
  EXPECT_NE(windows->ncryptKey, 0u);
  // This special key spec marks the handle as a key-storage key and not as one of a legacy
  // provider.
  EXPECT_EQ(windows->keySpec, CERT_NCRYPT_KEY_SPEC);
  // Signing twice with one key object shows that the first signature neither closes nor uses up
  // the handle.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(opensslVerifies(pki("person"), kData, "SHA256",
                                repository_.signData(kData, key, "SHA256")));
  }
}

TEST_F(StorageKeyTest, AnEmptyDigestNameSignsTheBytesAsGiven) {
  const Bytes digestInfo = toBytes("bytes that carry no algorithm identifier");
  // The 40 bytes have the length of none of the digests used here (20, 32, 48 or 64), so they pass
  // just because no digest is named. The check with openssl gets the empty name too and compares
  // the bytes as they are.
  const Bytes signature = repository_.signDigest(digestInfo, pki("person"), "");
  EXPECT_TRUE(opensslVerifies(pki("person"), digestInfo, "", signature));
}

TEST_F(StorageKeyTest, SigningFailuresAreSignatureExceptions) {
  // These are 16 bytes where SHA256 has 32, so the length does not fit the named digest.
  const Bytes notADigest = toBytes("twenty bytes? no");
  try {
    repository_.signDigest(notADigest, pki("person"), "SHA256");
    FAIL() << "signed";
  } catch (const quori::signer::SignatureException& e) {
    EXPECT_STREQ(e.what(), "Error at signing: The parameter is incorrect. (NCryptSignHash)");
  }
  // A certificate without a key.
  seed("AddressBook", {"company"});
  // Here the failure comes earlier, while the key is being acquired, and is still reported as a
  // signing error. The mention of decryption belongs to the system's text for this code.
  try {
    repository_.sign(kData, pki("company"), "SHA256");
    FAIL() << "signed";
  } catch (const quori::signer::SignatureException& e) {
    EXPECT_STREQ(e.what(),
                 "Error at signing: Cannot find the certificate and private key for decryption. "
                 "(CryptAcquireCertificatePrivateKey)");
  }
}

TEST_F(StorageKeyTest, DecryptsWhatOpensslEncryptedForTheCertificate) {
  // The text is 33 bytes long in UTF-8. PKCS#1 padding takes at least 11 of the 256 bytes of the
  // block, so up to 245 would fit.
  const std::string plain = writeWork("plain", toBytes("chave de sessão 0123456789abcdef"));
  const std::string encrypted = file("encrypted");
  quori::test::oracle(
      "openssl pkeyutl -encrypt -certin -inkey " + shellWord(quori::test::pki::pem("person")) +
      " -pkeyopt rsa_padding_mode:pkcs1 -in " + shellWord(plain) + " -out " + shellWord(encrypted));
  const Bytes ciphertext = toBytes(quori::test::readFile(encrypted));
  EXPECT_EQ(toString(repository_.decrypt(ciphertext, pki("person"))), quori::test::readFile(plain));

  Bytes damaged = ciphertext;
  damaged[0] ^= 0xFF;
  try {
    repository_.decrypt(damaged, pki("person"));
    FAIL() << "decrypted";
  } catch (const quori::signer::DecryptionException& e) {
    EXPECT_STREQ(e.what(), "Error at decrypting: Bad Data. (NCryptDecrypt)");
  }
}

// ---- Key pairs generated in a key container ----

TEST_F(KeysTest, AGeneratedKeySignsThroughItsContainerMostSignificantByteFirst) {
  SystemRepository repository;
  const GeneratedKeyPair pair = repository.generateKeyPair(L"chave-de-teste", 2048);
  EXPECT_EQ(pair.modulus.size(), 256u);
  EXPECT_TRUE(pair.keyId.empty());
  const auto* windows = dynamic_cast<const WindowsPrivateKeyRef*>(pair.privateKey.get());
  ASSERT_NE(windows, nullptr);
  // A key in a container has no key-storage handle; together with the key spec below, this tells
  // the two kinds of key apart.
  EXPECT_EQ(windows->ncryptKey, 0u);
  EXPECT_EQ(windows->keySpec, static_cast<DWORD>(AT_KEYEXCHANGE));

  // The PEM file is built from the generated pair, so a modulus in the wrong byte order would make
  // the verifications below fail.
  const std::string publicKey = publicKeyFile(pair, "generated.pem");
  for (const char* digest : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    SCOPED_TRACE(digest);
    // The legacy interface produces signatures with the least significant byte first, while
    // openssl expects the opposite, so signData has to reverse them for this kind of key.
    EXPECT_TRUE(opensslVerifies(publicKey, kData, digest,
                                repository.signData(kData, pair.privateKey, digest)));
  }
}

TEST_F(KeysTest, AContainerKeyFailsWhereOnlyStorageKeysWork) {
  SystemRepository repository;
  const GeneratedKeyPair pair = repository.generateKeyPair(L"chave-de-teste", 1024);
  try {
    repository.signData(kData, pair.privateKey, "SHA-256");  // not a name of the legacy interface
    FAIL() << "signed";
  } catch (const CapiException& e) {
    EXPECT_STREQ(e.what(), "Invalid algorithm specified. (CryptCreateHash)");
  }
  try {
    // The hash has the right 32 bytes for SHA256, so the length cannot be the reason for the
    // refusal; the missing key-storage handle is.
    repository.signHash("SHA256", Bytes(32, 0x11), pair.privateKey);
    FAIL() << "signed";
  } catch (const quori::signer::SignatureException& e) {
    EXPECT_STREQ(e.what(), "Error at signing: The supplied handle is invalid. (NCryptSignHash)");
  }
  try {
    // 128 bytes are exactly one block of the 1024-bit key, which again leaves the handle as the
    // reason.
    repository.decryptWithKey(Bytes(128, 0x22), pair.privateKey);
    FAIL() << "decrypted";
  } catch (const quori::signer::DecryptionException& e) {
    EXPECT_STREQ(e.what(), "Error at decrypting: The supplied handle is invalid. (NCryptDecrypt)");
  }
}

TEST_F(KeysTest, TheRequestedKeySizeIsMadeOrRefused) {
  struct Case {
    unsigned bits;
    std::size_t modulusBytes;  // 0: refused
    std::string error;
  };
  // CryptGenKey takes the size in the upper 16 bits of its flags. There 0 would ask for the
  // default size, and 0x10800 (65536 + 2048) would shrink to 0x0800, or 2048, so these two are
  // refused with a text that names no system function. 1020 bits (127.5 bytes) and 256 bits do
  // reach the provider, which refuses them itself.
  const Case cases[] = {
      {512, 64, ""},
      {1024, 128, ""},
      {1032, 129, ""},
      {1020, 0,
       "Error during key pair generation: Invalid flags specified. (CryptGenKey)"},  // not whole
                                                                                     // bytes
      {256, 0,
       "Error during key pair generation: Invalid flags specified. (CryptGenKey)"},  // too small
      {0, 0, "Error during key pair generation: Key size not supported: 0 bits"},
      {0x10800, 0,
       "Error during key pair generation: Key size not supported: 67584 bits"},  // 2048 in 16 bits
  };
  SystemRepository repository;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // A label for each size gives each key its own container; a label that already holds a key
    // would fail with "Object already exists" instead.
    const std::wstring label = L"tamanho-" + std::to_wstring(c.bits);
    if (c.modulusBytes) {
      EXPECT_EQ(repository.generateKeyPair(label, c.bits).modulus.size(), c.modulusBytes);
      continue;
    }
    try {
      repository.generateKeyPair(label, c.bits);
      ADD_FAILURE() << "generated";
    } catch (const KeyPairGenerationException& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST_F(KeysTest, StrongProtectionIsCopiedByCloneAndRefusedByTheProvider) {
  SystemRepository repository;
  repository.setStrongKeyProtection(true);
  const auto clone = repository.clone();
  EXPECT_TRUE(dynamic_cast<SystemRepository&>(*clone).strongKeyProtection());
  // The setting belongs to the object and its clones; a new repository starts without it.
  EXPECT_FALSE(SystemRepository().strongKeyProtection());
  try {
    // 1024 bits are accepted without protection, so the refusal shows that the clone really passes
    // the protection flag on to CryptGenKey.
    clone->generateKeyPair(L"protegida", 1024);
    FAIL() << "generated";
  } catch (const KeyPairGenerationException& e) {
    EXPECT_STREQ(e.what(),
                 "Error during key pair generation: Invalid flags specified. (CryptGenKey)");
  }
}

TEST_F(KeysTest, AKeyPairOfAnotherProcessMeetsItsCertificateAndIsNeverReplaced) {
  const std::string publicKey = file("public.pem");
  const auto generated = probe("pedido-2024", "2048", publicKey);
  ASSERT_EQ(generated.exitStatus, 0) << generated.err;
  const Certificate issued = issueFor(publicKey, "NOVO TITULAR:11122233344");

  SystemRepository repository;
  // This repository did not generate the pair, so it has to find the key by comparing the
  // certificate with the containers on disk.
  EXPECT_TRUE(repository.installCertificate(issued));
  EXPECT_TRUE(listedWithKey("MY", issued));
  // The friendly name is taken from the common name of the certificate.
  EXPECT_EQ(friendlyName("MY", issued), "NOVO TITULAR:11122233344");
  EXPECT_TRUE(repository.hasPrivateKey(issued));
  EXPECT_TRUE(opensslVerifies(issued, kData, "SHA256", repository.sign(kData, issued, "SHA256")));
  EXPECT_FALSE(repository.installCertificate(issued)) << "installed twice";

  // The same label again: the container holds the certificate's key, which stays.
  const auto again = probe("pedido-2024", "2048", file("other.pem"));
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err, "Error during key pair generation: Object already exists. (CryptGenKey)\n");
  SystemRepository later;
  // A replaced key would sign just as well, but the signature would no longer verify against the
  // certificate issued for the first one.
  EXPECT_TRUE(opensslVerifies(issued, kData, "SHA1", later.sign(kData, issued, "SHA1")));
}

TEST_F(KeysTest, AfterAnInstallationLookUpsSeeTheStoresAsTheyAreNow) {
  const std::string publicKey = file("public.pem");
  ASSERT_EQ(probe("pedido-antigo", "1024", publicKey).exitStatus, 0);
  const Certificate issued = issueFor(publicKey, "NOVO TITULAR:11122233344");
  // The copy goes in before the repository is made, so the first look-up finds a certificate that
  // has no link to a key.
  certstore({"add", "AddressBook", writeWork("issued-copy.pem", toBytes(issued.toPem()))});

  SystemRepository repository;
  EXPECT_FALSE(repository.hasPrivateKey(issued));  // the copy among other people's
  EXPECT_TRUE(repository.installCertificate(issued));
  // Had the repository kept its earlier find, it would still see the copy in "AddressBook" and
  // answer false.
  EXPECT_TRUE(repository.hasPrivateKey(issued));  // the personal one, with its key
  EXPECT_TRUE(opensslVerifies(issued, kData, "SHA256", repository.sign(kData, issued, "SHA256")));
}

TEST_F(KeysTest, ACertificateForNoKeyOfTheContainersGoesToOtherPeople) {
  SystemRepository repository;
  // A container with a key that does not fit shows that the choice of store depends on a match,
  // not on whether there are containers at all.
  repository.generateKeyPair(L"outra-chave", 1024);
  EXPECT_TRUE(repository.installCertificate(pki("company")));
  // Generating the key adds nothing to the stores, so the one entry is the installed certificate.
  EXPECT_EQ(storeContents().size(), 1u);
  EXPECT_FALSE(listedWithKey("AddressBook", pki("company")));
  int personal = 0;
  repository.forEachCertificate(quori::signer::STORE_PERSONAL,
                                [&](const Certificate&) { ++personal; });
  EXPECT_EQ(personal, 0);
}

}  // namespace
}  // namespace system_test
