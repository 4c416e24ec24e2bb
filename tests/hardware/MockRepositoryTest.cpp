// The token repository against the mock module: what a software token cannot
// be made to show (no token, a full or write-protected token, odd key sizes, a
// module missing an export, failures in the middle of a search), and the exact
// bytes and mechanisms the repository hands the token, read from the module's
// journal of calls.
#include "HardwareTestSupport.h"
#include "SignerTestSupport.h"

#include "signer/BaseException.h"
#include "signer/Certificate.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/HardwareException.h"
#include "signer/HardwareRepository.h"
#include "signer/InitializationException.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/MemoryDeviceFullException.h"
#include "signer/RepositoryAccessException.h"
#include "signer/SignatureException.h"

#include "support/MockPkcs11Token.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include "LogConfiguration.h"
#include "QuoriLog.h"

#include <easylogging++.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using quori::signer::BaseException;
using quori::signer::Bytes;
using quori::signer::Certificate;
using quori::signer::HardwareException;
using quori::signer::HardwareRepository;
using quori::signer::MemoryDeviceFullException;
using quori::signer::SignatureException;
using quori::test::expectOpensslVerifies;
using quori::test::MockPkcs11Token;
using quori::test::pkiCertificate;
using quori::test::TempDir;
namespace pki = quori::test::pki;

// A token holding the person's certificate and key pair under ID a1.
MockPkcs11Token::Options personToken() {
  MockPkcs11Token::Options options;
  // An object is given as its kind, its ID in hexadecimal, the path of a DER file and its label;
  // the shared ID ties the certificate to its key.
  options.objects = {{"certificate", "a1", pki::der("person"), "person"},
                     {"keyPair", "a1", pki::keyDer("person"), "person key"}};
  return options;
}

// The person's key pair without its certificate, for installations.
MockPkcs11Token::Options personKeyOnly() {
  MockPkcs11Token::Options options;
  options.objects = {{"keyPair", "a1", pki::keyDer("person"), "person key"}};
  return options;
}

// Picks one function's calls out of the journal in the order they were made, so back() is the
// latest. Calls the module refused are kept too, with their return value in rv.
std::vector<MockPkcs11Token::Call> callsOf(const MockPkcs11Token& mock,
                                           const std::string& function) {
  std::vector<MockPkcs11Token::Call> found;
  for (const auto& call : mock.calls()) {
    if (call.function == function) found.push_back(call);
  }
  return found;
}

// Every search that started was finalised, and no session closed on an open one.
void expectSearchesFinalised(const MockPkcs11Token& mock) {
  // Only successful calls are compared: a C_FindObjectsInit that failed opened no search and needs
  // no C_FindObjectsFinal.
  EXPECT_EQ(mock.countOk("C_FindObjectsInit"), mock.countOk("C_FindObjectsFinal"));
  // The openSearch detail marks a session closed with a search still running, which equal totals
  // alone would not show if the final call came too late.
  for (const auto& call : callsOf(mock, "C_CloseSession"))
    EXPECT_EQ(call.details.count("openSearch"), 0u);
}

// The text of the exception that work throws (which must derive from std::exception).
template <typename Expected>
std::string failureOf(const std::function<void()>& work) {
  // Expected is tried first and is caught by reference, so an exception of a class derived from it
  // passes as well. Anything that does not derive from std::exception leaves this function.
  try {
    work();
  } catch (const Expected& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    // The failure is already recorded here; the empty text makes the caller's comparison with its
    // message fail as well.
    return "";
  }
  ADD_FAILURE() << "no exception";
  return "";
}

TEST(MockRepository, ConstructionFailuresLeaveTheModuleAsTheyFoundIt) {
  // A failure is a function, the value it returns and, optionally, how many calls succeed before
  // it. C_GetSlotList is asked first for the number of slots and then for the list, so the row
  // with 1 fails the second question.
  const struct {
    const char* what;
    std::function<void(MockPkcs11Token::Options&)> change;
    const char* message;
  } cases[] = {
      {"no slot holds a token", [](auto& o) { o.tokenSlots = 0, o.emptySlots = 2; },
       "Error during initialization: No Slots Found"},
      {"C_Initialize fails",
       [](auto& o) {
         o.failures = {{"C_Initialize", 0x05}};
       },
       "Error during initialization: CKR_GENERAL_ERROR"},
      {"C_GetSlotList fails",
       [](auto& o) {
         o.failures = {{"C_GetSlotList", 0x30}};
       },
       "Error during initialization: CKR_DEVICE_ERROR (getSlotList)"},
      {"the list of slots fails",
       [](auto& o) {
         o.failures = {{"C_GetSlotList", 0x30, 1}};
       },
       "Error during initialization: CKR_DEVICE_ERROR (getSlotList)"},
      {"C_OpenSession fails",
       [](auto& o) {
         o.failures = {{"C_OpenSession", 0x32}};
       },
       "Error during initialization: CKR_DEVICE_REMOVED (openSession)"},
  };
  MockPkcs11Token mock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MockPkcs11Token::Options options;
    c.change(options);
    mock.configure(options);
    // Cleared after the configuration, so that the counts below belong to this row alone.
    mock.clearJournal();
    EXPECT_EQ(failureOf<quori::signer::InitializationException>(
                  [] { HardwareRepository repository(MockPkcs11Token::modulePath()); }),
              c.message);
    // When C_Initialize itself fails both counts are 0. After a later failure the constructor has
    // to finalise what it initialised, because C++ runs no destructor for an object whose
    // constructor threw.
    EXPECT_EQ(mock.countOk("C_Initialize"), mock.countOk("C_Finalize"));
  }
}

TEST(MockRepository, AModuleThatCannotBeLoadedIsReportedUnwrapped) {
  const std::string path = quori::test::binDir() + "/no-such-module.so";
  // The order of the handlers matters: an error wrapped in one of the repository's own classes
  // would be caught as a BaseException first, and only a plain runtime_error gets as far as the
  // text comparison.
  try {
    HardwareRepository repository(path);
    FAIL() << "constructed";
  } catch (const BaseException& e) {
    FAIL() << "wrapped: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Module not loaded");
  }
}

TEST(MockRepository, OnlyTheFirstSlotWithATokenIsUsed) {
  MockPkcs11Token::Options options = personToken();  // objects go to the first slot with a token
  options.emptySlots = 2;
  options.tokenSlots = 2;
  MockPkcs11Token mock(options);
  HardwareRepository repository(MockPkcs11Token::modulePath());
  // The second token is empty, so finding the person's certificate shows that the session was
  // opened on the first one.
  EXPECT_EQ(repository.findByFingerprint(pkiCertificate("person").getFingerprint()),
            pkiCertificate("person"));
}

TEST(MockRepository, KeySizeClassFollowsTheLargestRsaKey) {
  // The sizes stand on both sides of each boundary: 1023 is still class 0 and 1024 class 1, 2047
  // is still class 1 and 2048 class 2.
  const struct {
    unsigned long maxKeySize;
    int keySizeClass;
  } cases[] = {{512, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}, {4096, 2}};
  MockPkcs11Token mock;
  for (const auto& c : cases) {
    MockPkcs11Token::Options options;
    options.rsaMaxKeySize = c.maxKeySize;
    mock.configure(options);
    HardwareRepository repository(MockPkcs11Token::modulePath());
    EXPECT_EQ(repository.getRsaKeySizeClass(), c.keySizeClass) << "largest key " << c.maxKeySize;
  }
  // The key size is asked of the plain RSA signing mechanism, the same 0x1 that signHash uses, and
  // of no other.
  for (const auto& call : callsOf(mock, "C_GetMechanismInfo"))
    EXPECT_EQ(call.details.at("mechanism"), "0x1");

  MockPkcs11Token::Options failing;
  failing.failures = {{"C_GetMechanismInfo", 0x70}};
  mock.configure(failing);
  HardwareRepository repository(MockPkcs11Token::modulePath());
  // The failure comes as a HardwareException, whose text is just the return value's name and the
  // call, with no phrase about the operation in front.
  EXPECT_EQ(failureOf<HardwareException>([&] { repository.getRsaKeySizeClass(); }),
            "CKR_MECHANISM_INVALID (getMechanismInfo)");
}

TEST(MockRepository, AnAlreadyLoggedInTokenCountsAsLoggedIn) {
  MockPkcs11Token mock(personToken());
  HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(L"1234");
  // The second login does go to the token, which refuses it with the value checked below; login
  // treats that one refusal as success, since the wanted state is already reached.
  EXPECT_NO_THROW(repository.login(L"1234"));
  const auto logins = callsOf(mock, "C_Login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].rv, 0x100u);  // CKR_USER_ALREADY_LOGGED_IN
}

TEST(MockRepository, LogoutEndsTheSessionAndTheModuleShare) {
  MockPkcs11Token mock(personToken());
  {
    // The block ends the repository after its logout, so the check behind it also covers what the
    // destructor does to a module already given back.
    HardwareRepository repository(MockPkcs11Token::modulePath());
    repository.login(L"1234");
    repository.logout();
    EXPECT_EQ(mock.countOk("C_Logout"), 1u);
    EXPECT_EQ(mock.countOk("C_CloseSession"), 1u);
    EXPECT_EQ(mock.countOk("C_Finalize"), 1u);
    // Nothing reaches the module with the closed session's handle.
    mock.clearJournal();
    // The repository answers this itself: it reports the session as closed in the form of a failed
    // C_FindObjectsInit, though the empty journal shows that no such call was made.
    EXPECT_EQ(
        failureOf<quori::signer::CertificateSearchingException>(
            [&] { repository.forEachCertificate(0xFF, [](const Certificate&) {}); }),
        "Error while searching certificates at repository: CKR_SESSION_CLOSED (findObjectsInit)");
    EXPECT_TRUE(mock.calls().empty());
  }
  EXPECT_EQ(mock.countOk("C_Finalize"), 0u);  // the repository's end did not finalise again

  // A new repository on the same module must be able to initialise it again after the logout above
  // finalised it.
  HardwareRepository notLoggedIn(MockPkcs11Token::modulePath());
  EXPECT_EQ(failureOf<quori::signer::RepositoryAccessException>([&] { notLoggedIn.logout(); }),
            "Error while doing login at repository: CKR_USER_NOT_LOGGED_IN");
  // Counted while notLoggedIn still exists: a logout the token refuses gives back the session's
  // share of the module all the same.
  EXPECT_EQ(mock.countOk("C_Finalize"), 1u);
}

// The PIN reaches the token as the bytes the user typed, however the command
// widened them.
TEST(MockRepository, ThePinReachesTheTokenAsTypedBytes) {
  MockPkcs11Token::Options options;
  options.pin = "se\xC3\xB1ha\xE2\x82\xAC";  // UTF-8 of "senha" with n-tilde and the euro sign
  MockPkcs11Token mock(options);
  // Where char is signed, the byte C3 widens to 0xC3 through unsigned char but to -61 through
  // plain char. Login has to bring both back to the single byte C3.
  std::wstring byUnsignedBytes, byPlainChars;
  for (char c : options.pin) {
    byUnsignedBytes += static_cast<wchar_t>(static_cast<unsigned char>(c));
    byPlainChars += static_cast<wchar_t>(c);
  }
  // The first three rows spell the same PIN. In the third, the n-tilde is F1, which would fit in
  // one byte, yet it must arrive as C3 B1, and the euro sign as E2 82 AC, because the PIN holds a
  // character beyond one byte.
  const struct {
    const char* what;
    std::wstring pin;
    bool accepted;
  } cases[] = {{"bytes widened as unsigned", byUnsignedBytes, true},
               {"bytes widened through char", byPlainChars, true},
               {"characters beyond one byte, as UTF-8", L"se\u00F1ha\u20AC", true},
               {"another PIN", L"senha", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a repository of its own: a login on a token already logged in counts as
    // success, so an accepted PIN would hide the refusal of the last row.
    HardwareRepository repository(MockPkcs11Token::modulePath());
    if (c.accepted) {
      EXPECT_NO_THROW(repository.login(c.pin));
    } else {
      EXPECT_EQ(
          failureOf<quori::signer::RepositoryAccessException>([&] { repository.login(c.pin); }),
          "Error while doing login at repository: CKR_PIN_INCORRECT");
    }
  }
}

// Two repositories on the same module: the module is initialised once and
// finalised when the last one goes, so neither pulls it from under the other.
TEST(MockRepository, TwoRepositoriesShareTheModule) {
  MockPkcs11Token mock(personToken());
  const Certificate person = pkiCertificate("person");
  // Held in an optional so that reset() can end it before the final counts, after the second
  // repository has already gone.
  std::optional<HardwareRepository> first(std::in_place, MockPkcs11Token::modulePath());
  {
    HardwareRepository second(MockPkcs11Token::modulePath());
    EXPECT_EQ(second.findByFingerprint(person.getFingerprint()), person);
  }
  // The second repository has closed its session by now, but the module must stay initialised for
  // the first, which searches again on the next line.
  EXPECT_EQ(mock.countOk("C_Finalize"), 0u);
  EXPECT_EQ(first->findByFingerprint(person.getFingerprint()), person);
  first.reset();
  EXPECT_EQ(mock.countOk("C_Initialize"), 1u);
  EXPECT_EQ(mock.countOk("C_Finalize"), 1u);
  // The module is shared but the sessions are not: each repository opened one and closed it.
  EXPECT_EQ(mock.countOk("C_CloseSession"), 2u);
}

// The DigestInfo under a token signature carries NULL parameters: the bytes
// the token receives are the DER prefixes of RFC 8017 (section 9.2, note 1)
// followed by the digest.
TEST(MockRepository, SignHashSendsTheDigestInfoOfRfc8017) {
  // The last byte of a prefix is the length of the digest that follows, matching the length
  // column: 0x14 is 20 for SHA1 and 0x20 is 32 for sha256. The one lower-case name checks that the
  // case of a digest name does not matter.
  const struct {
    const char* digest;
    std::size_t length;
    const char* prefix;
  } cases[] = {
      {"MD5", 16, "3020300c06082a864886f70d020505000410"},
      {"SHA1", 20, "3021300906052b0e03021a05000414"},
      {"sha256", 32, "3031300d060960864801650304020105000420"},
      {"SHA384", 48, "3041300d060960864801650304020205000430"},
      {"SHA512", 64, "3051300d060960864801650304020305000440"},
      {"", 36, ""},  // no digest name: the bytes as given
  };
  MockPkcs11Token mock(personToken());
  HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(L"1234");
  // Looked up once, outside the loop, so that calls made while searching for the key stay out of
  // the journal read for each row.
  const auto key = repository.getPrivateKey(pkiCertificate("person"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    Bytes digest(c.length);
    // Counts up from A0, reaching DF for the 64 bytes of SHA512, so no value repeats and a digest
    // that was cut, shifted or reordered would not match.
    for (std::size_t i = 0; i < digest.size(); ++i)
      digest[i] = static_cast<unsigned char>(0xA0 + i);
    mock.clearJournal();
    repository.signHash(c.digest, digest, key);
    const auto signInits = callsOf(mock, "C_SignInit");
    // signHash starts exactly one signature; the journal was cleared just before it, so a probe or
    // a retry would show here.
    ASSERT_EQ(signInits.size(), 1u);
    EXPECT_EQ(signInits[0].details.at("mechanism"), "0x1");  // CKM_RSA_PKCS
    const auto signs = callsOf(mock, "C_Sign");
    // PKCS #11 lets a caller use C_Sign once to ask for the signature's length and again to get
    // the signature, so the last call is compared and their number is left open.
    ASSERT_FALSE(signs.empty());
    EXPECT_EQ(signs.back().details.at("data"), c.prefix + quori::test::hexOf(digest));
  }
}

TEST(MockRepository, TokenHashingHandsTheDataToTheHashAndSignMechanism) {
  MockPkcs11Token mock(personToken());
  HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(L"1234");
  const Certificate person = pkiCertificate("person");
  const std::string data = "hashed by the token";
  // The switch is process-wide; the guard puts it back even when an ASSERT leaves the test early,
  // so later tests sign with the setting they expect.
  quori::test::TokenHashingSwitch tokenHashing(true);

  // With token hashing the digest is part of the mechanism, so the name chooses the mechanism
  // instead of a DigestInfo prefix. The mixed spellings check that case is ignored here too.
  const struct {
    const char* digest;
    const char* mechanism;
    const char* opensslDigest;
  } cases[] = {{"SHA1", "0x6", "sha1"},
               {"sha256", "0x40", "sha256"},
               {"Sha384", "0x41", "sha384"},
               {"SHA512", "0x42", "sha512"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    mock.clearJournal();
    const Bytes signature = repository.sign(quori::test::toBytes(data), person, c.digest);
    const auto signInits = callsOf(mock, "C_SignInit");
    ASSERT_FALSE(signInits.empty());
    // Before it signs, sign looks for the certificate's key, which may take probe signatures of
    // its own; the last C_SignInit is the one for the data.
    EXPECT_EQ(signInits.back().details.at("mechanism"), c.mechanism);
    // The token gets the text itself, with neither a digest nor a DigestInfo around it.
    EXPECT_EQ(callsOf(mock, "C_Sign").back().details.at("data"),
              quori::test::hexOf(quori::test::toBytes(data)));
    // openssl hashes the data on its own and checks the result against the person's certificate,
    // so a token that hashed with another digest than the one named would be found out.
    expectOpensslVerifies("-certin -inkey " + pki::pem("person"), c.opensslDigest, data,
                          quori::test::toText(signature));
  }

  // A mechanism the token lacks is its refusal; a name outside the table is ours.
  mock.clearJournal();
  // MD5 has an entry in the repository's table, so the request goes out with mechanism 0x5 and it
  // is the mock that turns it down.
  EXPECT_EQ(failureOf<SignatureException>(
                [&] { repository.sign(quori::test::toBytes(data), person, "MD5"); }),
            "Error at signing: CKR_MECHANISM_INVALID (signInit)");
  EXPECT_EQ(callsOf(mock, "C_SignInit").back().details.at("mechanism"), "0x5");
  // The key is fetched before the journal is cleared, so that the count of zero below speaks of
  // signData alone.
  const auto key = repository.getPrivateKey(person);
  mock.clearJournal();
  // "SHA-256" with a hyphen is not a name the table knows, although "sha256" is; signData gives up
  // before it starts a signature.
  EXPECT_EQ(failureOf<BaseException>(
                [&] { repository.signData(quori::test::toBytes(data), key, "SHA-256"); }),
            "Digest algorithm unknown");
  EXPECT_EQ(mock.count("C_SignInit"), 0u);
}

// A token whose search by modulus finds nothing still yields the key: each
// private key signs a test digest until the certificate's key opens one.
TEST(MockRepository, TheSignatureProbeFindsTheKeyAmongOthers) {
  MockPkcs11Token::Options options = personToken();
  // The company's key goes in front of the person's, so a repository that simply took the first
  // private key would sign with the wrong one and openssl would reject the signature.
  options.objects.insert(options.objects.begin(),
                         {"keyPair", "0f", pki::keyDer("company"), "another key"});
  // Makes the mock's search by modulus find nothing, which forces the repository to fall back on
  // trying the keys one by one.
  options.matchModulus = false;
  MockPkcs11Token mock(options);
  HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(L"1234");
  const std::string data = "found by signature";
  const Bytes signature =
      repository.sign(quori::test::toBytes(data), pkiCertificate("person"), "SHA256");
  expectOpensslVerifies("-certin -inkey " + pki::pem("person"), "sha256", data,
                        quori::test::toText(signature));
  EXPECT_GE(mock.countOk("C_SignInit"), 2u);  // the probe tried the other key as well
  expectSearchesFinalised(mock);
}

TEST(MockRepository, NoKeyOfTheCertificateIsReported) {
  MockPkcs11Token::Options options;
  options.matchModulus = false;
  // The person's certificate is there without its key, and the company's key without its
  // certificate, so each of the two checks below lacks a different half.
  options.objects = {{"certificate", "a1", pki::der("person"), "person"},
                     {"keyPair", "0f", pki::keyDer("company"), "another key"}};
  MockPkcs11Token mock(options);
  HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(L"1234");
  EXPECT_EQ(
      failureOf<SignatureException>([&] { repository.getPrivateKey(pkiCertificate("person")); }),
      "Error at signing: No Private Key found for this certificate");
  // sign looks for the certificate before the key: the company's key is on the token, but the
  // missing certificate is what gets reported.
  EXPECT_EQ(failureOf<SignatureException>([&] {
              repository.sign(quori::test::toBytes("x"), pkiCertificate("company"), "SHA256");
            }),
            "Error at signing: Certificate not found in this hardware");
  expectSearchesFinalised(mock);
}

TEST(MockRepository, AFullTokenIsToldApartFromOtherFailures) {
  // memoryFull says whether the failure must arrive as a MemoryDeviceFullException. That class has
  // one text for both operations, so a full token during an installation also reads "Error during
  // key pair generation"; the type, not the text, tells a caller that the token is full.
  const struct {
    const char* what;
    MockPkcs11Token::Failure failure;
    bool generate;  // else install the person's certificate next to its key
    bool memoryFull;
    const char* message;
  } cases[] = {
      {"generation, token full",
       {"C_GenerateKeyPair", 0x31},
       true,
       true,
       "Error during key pair generation: CKR_DEVICE_MEMORY (generateKeyPair)"},
      {"generation, key size refused",
       {"C_GenerateKeyPair", 0x62},
       true,
       false,
       "Error during key pair generation: CKR_KEY_SIZE_RANGE (generateKeyPair)"},
      {"installation, token full",
       {"C_CreateObject", 0x31},
       false,
       true,
       "Error during key pair generation: CKR_DEVICE_MEMORY (createObject)"},
      {"installation, no room for the key's label",
       {"C_SetAttributeValue", 0x31},
       false,
       true,
       "Error during key pair generation: CKR_DEVICE_MEMORY (setAttributeValue)"},
      {"installation, device error",
       {"C_CreateObject", 0x30},
       false,
       false,
       "Error at adding certificate: CKR_DEVICE_ERROR (createObject)"},
  };
  MockPkcs11Token mock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The key is present and its certificate is not, so an installation gets past the check for a
    // key and reaches the call that is made to fail.
    MockPkcs11Token::Options options = personKeyOnly();
    options.failures = {c.failure};
    mock.configure(options);
    HardwareRepository repository(MockPkcs11Token::modulePath());
    repository.login(L"1234");
    try {
      if (c.generate) {
        repository.generateKeyPair(L"key", 1024);
      } else {
        repository.installCertificate(pkiCertificate("person"));
      }
      ADD_FAILURE() << "no exception";
    } catch (const BaseException& e) {
      // The cast gives null for any other class, so the line fails both when a full token is not
      // recognised and when another failure is taken for one.
      EXPECT_EQ(dynamic_cast<const MemoryDeviceFullException*>(&e) != nullptr, c.memoryFull);
      EXPECT_STREQ(e.what(), c.message);
      // A failure other than a full token must keep the class of its operation: 0x62 in a
      // generation stays a KeyPairGenerationException.
      if (c.generate && !c.memoryFull) {
        EXPECT_NE(dynamic_cast<const quori::signer::KeyPairGenerationException*>(&e), nullptr);
      }
      // Likewise 0x30 from C_CreateObject during an installation stays a
      // CertificateAdditionException.
      if (!c.generate && !c.memoryFull) {
        EXPECT_NE(dynamic_cast<const quori::signer::CertificateAdditionException*>(&e), nullptr);
      }
    }
  }
}

// A user's certificate whose key is not on the token is refused before
// anything is written; a CA certificate needs no key.
TEST(MockRepository, AnInstallationNeedsTheKeyOfAUsersCertificate) {
  MockPkcs11Token mock(personKeyOnly());
  HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(L"1234");
  EXPECT_EQ(failureOf<quori::signer::CertificateAdditionException>(
                [&] { repository.installCertificate(pkiCertificate("company")); }),
            "Error at adding certificate: No Private Key found for this certificate");
  // These count attempts and not only successes, so even a write that the token refused would be
  // noticed.
  EXPECT_EQ(mock.count("C_CreateObject"), 0u);
  EXPECT_EQ(mock.count("C_SetAttributeValue"), 0u);
  // "issuing" is the CA certificate here: its key is not on the token either, and still it goes in
  // as the single object created.
  EXPECT_TRUE(repository.installCertificate(pkiCertificate("issuing")));
  EXPECT_EQ(mock.countOk("C_CreateObject"), 1u);
}

TEST(MockRepository, AKeyPairThatCannotBeIdentifiedIsNotLeftOnTheToken) {
  MockPkcs11Token::Options options;
  // One C_SetAttributeValue succeeds before the failure, so the pair exists and is only half
  // identified when the error arrives.
  options.failures = {{"C_SetAttributeValue", 0x30, 1}};  // the identifier of the private key
  MockPkcs11Token mock(options);
  HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(L"1234");
  EXPECT_EQ(failureOf<quori::signer::KeyPairGenerationException>(
                [&] { repository.generateKeyPair(L"key", 1024); }),
            "Error during key pair generation: CKR_DEVICE_ERROR (setAttributeValue)");
  EXPECT_EQ(mock.countOk("C_GenerateKeyPair"), 1u);
  // The public and the private key are separate objects, so undoing one C_GenerateKeyPair takes
  // two C_DestroyObject calls. The caller still sees the first error, not the clean-up.
  EXPECT_EQ(mock.countOk("C_DestroyObject"), 2u);
}

// A module that does not export C_FindObjectsFinal could never end a search:
// the repository says so, naming the export, and starts none.
TEST(MockRepository, AMissingEntryPointIsNamed) {
  MockPkcs11Token mock(personToken());
  HardwareRepository repository(MockPkcs11Token::moduleWithoutFindObjectsFinalPath());
  // The missing export hinders neither the construction nor the login; it matters only once a
  // search is asked for.
  repository.login(L"1234");
  EXPECT_EQ(failureOf<quori::signer::CertificateSearchingException>(
                [&] { repository.forEachCertificate(0xFF, [](const Certificate&) {}); }),
            "Error while searching certificates at repository: CKR_FUNCTION_NOT_SUPPORTED "
            "(C_FindObjectsFinal)");
  // The export is checked before the search is opened, because an open search that cannot be ended
  // would block the next one on that session.
  EXPECT_EQ(mock.count("C_FindObjectsInit"), 0u);
}

// The logging library, started as a host with logging on starts it.
el::Logger* startedLogger(const char* name) {
  // The library has to be running before getLogger, which looks the name up in its registry and
  // adds it when it is new. The logger stays the library's property.
  startLoggingLibrary();
  return el::Loggers::getLogger(name);
}

// The host's log while it lives, in a file of its own, one message a line.
class CapturedLog {
 public:
  CapturedLog() {
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    conf.setGlobally(el::ConfigurationType::ToFile, "true");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::Filename, folder_.file("host.log"));
    // With nothing but the message in a line, no date or level, a test can look for the text up to
    // the line break.
    conf.setGlobally(el::ConfigurationType::Format, "%msg");
    logger_->configure(conf);
    // Done last, so that the host's code gets the logger only once it writes to the file in this
    // folder.
    setQuoriLogger(logger_);
  }
  // The destructor's body runs before folder_ is destroyed, so the host lets go of the logger
  // while its file's folder still exists.
  ~CapturedLog() { setQuoriLogger(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string text() const {
    // The library may hold messages back in its buffer; without the flush the file could lack the
    // latest ones.
    logger_->flush();
    // A log that was never written reads as empty text, so a test fails on a message it misses and
    // not on a file it cannot open.
    return quori::test::fileExists(folder_.file("host.log"))
               ? quori::test::readFile(folder_.file("host.log"))
               : "";
  }

 private:
  TempDir folder_;
  // Each CapturedLog gets the same logger under this name; the constructor points it to a new
  // file, which keeps the messages of one row out of the next.
  el::Logger* logger_ = startedLogger("hardware-test");
};

// Users read a failure as the Cryptoki names have always read it (a bare
// return value for C_Initialize, C_Login and C_Logout); the log names the
// function that failed, with the file and line of the call.
TEST(MockRepository, TheLogNamesTheFailedCall) {
  const auto construct = [](const std::string& module) { HardwareRepository repository(module); };
  const auto logInAndSign = [](const std::string& module) {
    HardwareRepository repository(module);
    repository.login(L"1234");
    // 32 bytes is the length of a SHA256 digest; their value does not matter, as these rows fail
    // at or before the signature.
    repository.signHash("SHA256", Bytes(32, 1), repository.getPrivateKey(pkiCertificate("person")));
  };
  const auto logInAndOut = [](const std::string& module) {
    HardwareRepository repository(module);
    repository.login(L"1234");
    repository.logout();
  };
  const auto list = [](const std::string& module) {
    HardwareRepository repository(module);
    repository.login(L"1234");
    repository.forEachCertificate(0xFF, [](const Certificate&) {});
  };
  // Fails in the repository itself, since the session is gone: the log must name the call that
  // would have been made although the module never saw it.
  const auto listAfterLogout = [](const std::string& module) {
    HardwareRepository repository(module);
    repository.login(L"1234");
    repository.logout();
    repository.forEachCertificate(0xFF, [](const Certificate&) {});
  };
  const std::string withoutFindFinal = MockPkcs11Token::moduleWithoutFindObjectsFinalPath();
  // An empty module stands for the usual mock. shown is the whole text a user reads; logged stops
  // right after the file name's colon, so that the line number is checked only for its form and
  // may change with the sources.
  const struct {
    std::vector<MockPkcs11Token::Failure> failures;
    std::string module;
    std::function<void(const std::string&)> work;
    const char* shown;
    const char* logged;
  } cases[] = {
      {{{"C_Initialize", 0x05}},
       "",
       construct,
       "Error during initialization: CKR_GENERAL_ERROR",
       "C_Initialize: CKR_GENERAL_ERROR (Pkcs11Module.cpp:"},
      {{{"C_OpenSession", 0x32}},
       "",
       construct,
       "Error during initialization: CKR_DEVICE_REMOVED (openSession)",
       "C_OpenSession: CKR_DEVICE_REMOVED (Pkcs11Session.cpp:"},
      {{{"C_Login", 0xA0}},
       "",
       logInAndSign,
       "Error while doing login at repository: CKR_PIN_INCORRECT",
       "C_Login: CKR_PIN_INCORRECT (HardwareRepository.cpp:"},
      {{{"C_Logout", 0x30}},
       "",
       logInAndOut,
       "Error while doing login at repository: CKR_DEVICE_ERROR",
       "C_Logout: CKR_DEVICE_ERROR (HardwareRepository.cpp:"},
      {{{"C_SignInit", 0x70}},
       "",
       logInAndSign,
       "Error at signing: CKR_MECHANISM_INVALID (signInit)",
       "C_SignInit: CKR_MECHANISM_INVALID (HardwareRepository.cpp:"},
      {{{"C_Sign", 0x32, 1}},
       "",
       logInAndSign,
       "Error at signing: CKR_DEVICE_REMOVED (sign)",
       "C_Sign: CKR_DEVICE_REMOVED (HardwareRepository.cpp:"},
      {{{"C_FindObjects", 0x30}},
       "",
       list,
       "Error while searching certificates at repository: CKR_DEVICE_ERROR (findObjects)",
       "C_FindObjects: CKR_DEVICE_ERROR (Pkcs11ObjectSearch.cpp:"},
      {{},
       withoutFindFinal,
       list,
       "Error while searching certificates at repository: CKR_FUNCTION_NOT_SUPPORTED "
       "(C_FindObjectsFinal)",
       "C_FindObjectsFinal: CKR_FUNCTION_NOT_SUPPORTED (Pkcs11ObjectSearch.cpp:"},
      {{},
       "",
       listAfterLogout,
       "Error while searching certificates at repository: CKR_SESSION_CLOSED (findObjectsInit)",
       "C_FindObjectsInit: CKR_SESSION_CLOSED (HardwareRepository.cpp:"},
  };
  MockPkcs11Token mock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    MockPkcs11Token::Options options = personToken();
    options.failures = c.failures;
    mock.configure(options);
    // Made after the mock is configured and anew for each row, so the file holds only what this
    // row's work logs.
    CapturedLog log;
    EXPECT_EQ(failureOf<BaseException>(
                  [&] { c.work(c.module.empty() ? MockPkcs11Token::modulePath() : c.module); }),
              c.shown);
    // One line, naming the call and where it was made.
    const std::string text = log.text();
    const std::string line = "Cryptoki call failed, " + std::string(c.logged);
    const std::size_t at = text.find(line);
    // Asserted and not just expected, because the offsets below are computed from this position.
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("Cryptoki call failed", at + 1), std::string::npos) << text;
    // For a log line ending in "Pkcs11Module.cpp:42)", lineNumber stands on the 4 and end on the
    // bracket. One check demands at least one digit between them, the other nothing but digits.
    const std::size_t lineNumber = at + line.size();
    const std::size_t end = text.find(")\n", lineNumber);
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_GT(end, lineNumber) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789", lineNumber), end) << text;
  }
}

TEST(MockRepository, AWriteProtectedTokenSignsButTakesNothingNew) {
  MockPkcs11Token::Options options = personKeyOnly();
  options.objects.push_back({"certificate", "a1", pki::der("person"), "person"});
  options.writeProtected = true;
  MockPkcs11Token mock(options);
  HardwareRepository repository(MockPkcs11Token::modulePath());
  // The first attempt asks for a read-write session: 0x6 is the read-write flag 0x2 with the
  // serial flag 0x4, which PKCS #11 requires. When the token refuses that as write-protected, the
  // constructor opens again with 0x4 alone, which gives a read-only session.
  const auto opens = callsOf(mock, "C_OpenSession");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].details.at("flags"), "0x6");
  EXPECT_EQ(opens[0].rv, 0xE2u);  // CKR_TOKEN_WRITE_PROTECTED
  EXPECT_EQ(opens[1].details.at("flags"), "0x4");
  EXPECT_EQ(opens[1].rv, 0u);

  repository.login(L"1234");
  const std::string data = "signed on a read-only token";
  expectOpensslVerifies("-certin -inkey " + pki::pem("person"), "sha256", data,
                        quori::test::toText(repository.sign(quori::test::toBytes(data),
                                                            pkiCertificate("person"), "SHA256")));
  // The repository does not turn this down beforehand: the request goes to the token, and the
  // refusal names the call.
  EXPECT_EQ(failureOf<quori::signer::KeyPairGenerationException>(
                [&] { repository.generateKeyPair(L"key", 1024); }),
            "Error during key pair generation: CKR_SESSION_READ_ONLY (generateKeyPair)");
  // A CA certificate is used because it needs no key; the installation therefore gets as far as
  // C_CreateObject and fails there for the session's sake.
  EXPECT_EQ(failureOf<quori::signer::CertificateAdditionException>(
                [&] { repository.installCertificate(pkiCertificate("issuing")); }),
            "Error at adding certificate: CKR_SESSION_READ_ONLY (createObject)");
}

// Every search ends, also when a failure leaves it: the session closes on no
// open search and the next operation can search again.
TEST(MockRepository, SearchesAreFinalisedWhenAFailureLeavesThem) {
  // matchModulus is false only where the probe signatures are to fail: with a working search by
  // modulus the repository would have no need to probe.
  const struct {
    const char* what;
    std::vector<MockPkcs11Token::Failure> failures;
    bool matchModulus;
    std::function<void(HardwareRepository&)> operation;
  } cases[] = {
      {"the first C_FindObjects fails",
       {{"C_FindObjects", 0x30}},
       true,
       [](HardwareRepository& r) { r.forEachCertificate(0xFF, [](const Certificate&) {}); }},
      {"a later C_FindObjects fails",
       {{"C_FindObjects", 0x30, 1}},
       true,
       [](HardwareRepository& r) { r.forEachCertificate(0xFF, [](const Certificate&) {}); }},
      {"reading a certificate fails",
       {{"C_GetAttributeValue", 0x30}},
       true,
       [](HardwareRepository& r) { r.forEachCertificate(0xFF, [](const Certificate&) {}); }},
      {"the visitor throws",
       {},
       true,
       [](HardwareRepository& r) {
         // An exception from the caller's own function passes through the search loop, which has
         // to end the search on this way out as well.
         r.forEachCertificate(0xFF,
                              [](const Certificate&) { throw std::runtime_error("visitor"); });
       }},
      {"the key search by modulus fails",
       {{"C_FindObjects", 0x30, 2}},
       true,
       [](HardwareRepository& r) { r.getPrivateKey(pkiCertificate("person")); }},
      {"every probe signature fails",
       {{"C_SignInit", 0x30}},
       false,
       [](HardwareRepository& r) { r.getPrivateKey(pkiCertificate("person")); }},
      {"the certificate cannot be written",
       {{"C_CreateObject", 0x30}},
       true,
       [](HardwareRepository& r) { r.installCertificate(pkiCertificate("issuing")); }},
  };
  MockPkcs11Token mock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MockPkcs11Token::Options options = personToken();
    options.failures = c.failures;
    options.matchModulus = c.matchModulus;
    mock.configure(options);
    mock.clearJournal();
    {
      HardwareRepository repository(MockPkcs11Token::modulePath());
      repository.login(L"1234");
      // The kind of exception is left open here, because the rows fail in different operations and
      // one of them with the visitor's own error.
      EXPECT_ANY_THROW(c.operation(repository));
      // Checked while the repository still exists: a search must end with the operation that
      // opened it, not when the session closes.
      EXPECT_EQ(mock.count("C_FindObjectsInit"), mock.count("C_FindObjectsFinal"));
    }
    // Repeated after the block, when the journal also holds C_CloseSession and its note of any
    // search left open.
    expectSearchesFinalised(mock);
  }
}

// A whole working day on one token: listing, key search by attributes,
// signing, installing and generating. Integer attributes go as CK_ULONG and
// every search ends.
TEST(MockRepository, AWorkingSessionFinalisesEverySearch) {
  MockPkcs11Token mock(personToken());
  {
    HardwareRepository repository(MockPkcs11Token::modulePath());
    repository.login(L"1234");
    const Certificate person = pkiCertificate("person");
    // Only the person's own certificate is on the token at this point, as the issuer's is
    // installed two lines further down, so the chain has length 1.
    EXPECT_EQ(repository.getChain(person).certificates.size(), 1u);
    repository.sign(quori::test::toBytes("data"), person, "SHA256");
    EXPECT_TRUE(repository.installCertificate(pkiCertificate("issuing")));
    const auto pair = repository.generateKeyPair(L"new key", 1024);
    // 1024 bits are 128 bytes; a modulus with a leading zero byte would give 129.
    EXPECT_EQ(pair.modulus.size(), 128u);
  }
  const auto searches = callsOf(mock, "C_FindObjectsInit");
  ASSERT_FALSE(searches.empty());
  for (const auto& search : searches) {
    // CKA_CLASS first, as an 8-byte CK_ULONG.
    EXPECT_EQ(search.details.at("template").rfind("0x0/8", 0), 0u) << search.details.at("template");
  }
  EXPECT_EQ(mock.countOk("C_GenerateKeyPair"), 1u);
  expectSearchesFinalised(mock);
}

}  // namespace

namespace {

// A module whose search never ends is stopped after 10,000 objects, and a
// certificate object that cannot be decoded is left out; what can be read is
// listed, each object once.
TEST(MockRepository, ListingIsBoundedAndSkipsCertificatesThatCannotBeDecoded) {
  TempDir dir;
  quori::test::writeFile(dir.file("garbage.der"), "not a certificate");
  for (const bool endless : {false, true}) {
    SCOPED_TRACE(endless ? "endless search" : "ordinary search");
    MockPkcs11Token::Options options = personToken();
    // The unreadable object comes first, so a listing that stopped at it would miss the person's
    // certificate behind it.
    options.objects.insert(options.objects.begin(),
                           {"rawCertificate", "b2", dir.file("garbage.der"), "garbage"});
    options.endlessSearch = endless;
    MockPkcs11Token mock(options);
    HardwareRepository repository(MockPkcs11Token::modulePath());
    std::vector<Certificate> listed;
    repository.forEachCertificate(
        0xFF, [&](const Certificate& certificate) { listed.push_back(certificate); });
    // Holds for the endless search too: the module goes on handing out objects, but the visitor
    // gets the person's certificate once.
    EXPECT_EQ(listed, std::vector<Certificate>{pkiCertificate("person")});
    // Objects are fetched one per call. The ordinary search takes 3: the garbage, the person's
    // certificate and an empty answer that ends it. The endless one has no empty answer and stops
    // at the limit.
    EXPECT_EQ(mock.count("C_FindObjects"), endless ? 10000u : 3u);
    expectSearchesFinalised(mock);
  }
}

}  // namespace
