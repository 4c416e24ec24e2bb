// The mock module shows what a software token cannot; these tests hold it to
// the behaviour later token tests rely on, with openssl and pkcs11-tool as
// outside judges.
#include "signer/Pkcs11Initialization.h"
#include "signer/Pkcs11Module.h"

#include "support/MockPkcs11Token.h"
#include "support/ShellOracle.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"
#include "tests/pkcs11/TokenCalls.h"

#include <gtest/gtest.h>

using quori::signer::loadPkcs11Module;
using quori::signer::Pkcs11Initialization;
using quori::signer::Pkcs11Module;
using quori::test::MockPkcs11Token;

namespace {

namespace pki = quori::test::pki;

// The single keyPair entry stands for both halves: tests using these options find one private key
// object, and pkcs11-tool lists a public one as well.
MockPkcs11Token::Options withKeyPairAndCertificate() {
  MockPkcs11Token::Options options;
  options.objects = {{"certificate", "01", pki::der("self-signed-ee"), "Mock certificate"},
                     {"keyPair", "01", pki::keyDer("fixture"), "Mock key"}};
  return options;
}

TEST(MockModule, WithoutATokenNoSlotIsListedAsHoldingOne) {
  MockPkcs11Token::Options options;
  options.tokenSlots = 0;
  options.emptySlots = 2;
  MockPkcs11Token mock(options);
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  // Locals are destroyed in reverse order, so initialization goes before the module it was built
  // on, and the mock goes last. The other tests that load the module keep the same order.
  Pkcs11Initialization initialization(module);
  // 99 is neither of the expected counts, so a call that answered CKR_OK without writing its
  // result would fail below.
  CK_ULONG withToken = 99, all = 99;
  // A null list asks for the number of slots only. CK_TRUE restricts it to slots with a token
  // present, CK_FALSE counts the empty ones too, hence 0 and 2.
  EXPECT_EQ(module.C_GetSlotList(CK_TRUE, nullptr, &withToken), CKR_OK);
  EXPECT_EQ(module.C_GetSlotList(CK_FALSE, nullptr, &all), CKR_OK);
  EXPECT_EQ(withToken, 0u);
  EXPECT_EQ(all, 2u);
}

TEST(MockModule, AWriteProtectedTokenSignsInAReadOnlySession) {
  MockPkcs11Token::Options options = withKeyPairAndCertificate();
  options.writeProtected = true;
  MockPkcs11Token mock(options);
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  Pkcs11Initialization initialization(module);
  const CK_SLOT_ID slot = quori::test::firstSlotWithToken(module);

  CK_TOKEN_INFO info{};
  ASSERT_EQ(module.C_GetTokenInfo(slot, &info), CKR_OK);
  EXPECT_TRUE(info.flags & CKF_WRITE_PROTECTED);
  CK_SESSION_HANDLE session = 0;
  // PKCS#11 requires CKF_SERIAL_SESSION in every C_OpenSession, so CKF_RW_SESSION is the one
  // difference between this refused call and the accepted one after it.
  EXPECT_EQ(
      module.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
      CKR_TOKEN_WRITE_PROTECTED);
  ASSERT_EQ(module.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
  // C_Login takes a non-const pointer and a length, not a zero-terminated string, hence the casts
  // and the explicit 4.
  auto* pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("1234"));
  ASSERT_EQ(module.C_Login(session, CKU_USER, pin, 4), CKR_OK);

  // A CK_ATTRIBUTE points at its value instead of holding it, so the values are named variables
  // that outlive the templates built over them.
  const CK_ULONG privateKey = CKO_PRIVATE_KEY;
  const auto keys = quori::test::findObjects(module, session,
                                             {quori::test::ulongAttribute(CKA_CLASS, privateKey)});
  ASSERT_EQ(keys.size(), 1u);
  const std::string data = "signed on a read-only token";
  // CKM_SHA256_RSA_PKCS hashes inside the token, so the data goes in whole. openssl then hashes
  // the same data itself and checks the signature with the fixture's public key, independently of
  // the mock.
  const std::string signature =
      quori::test::sign(module, session, keys[0], CKM_SHA256_RSA_PKCS, data);

  quori::test::expectOpensslVerifies("-pubin -keyform DER -inkey " + pki::publicKeyDer("fixture"),
                                     "SHA256", data, signature);

  // Writing is what the read-only session refuses.
  const CK_ULONG certificateClass = CKO_CERTIFICATE;
  const auto certificates = quori::test::findObjects(
      module, session, {quori::test::ulongAttribute(CKA_CLASS, certificateClass)});
  ASSERT_EQ(certificates.size(), 1u);
  const std::string subject =
      quori::test::attributeValue(module, session, certificates[0], CKA_SUBJECT);
  const std::string der = quori::test::attributeValue(module, session, certificates[0], CKA_VALUE);
  // CKA_TOKEN set to true is what makes this a write to the token: PKCS#11 lets a read-only
  // session create session objects but not token objects.
  const CK_BBOOL yes = CK_TRUE;
  std::vector<CK_ATTRIBUTE> certificate = {quori::test::ulongAttribute(CKA_CLASS, certificateClass),
                                           quori::test::boolAttribute(CKA_TOKEN, yes),
                                           quori::test::bytesAttribute(CKA_SUBJECT, subject),
                                           quori::test::bytesAttribute(CKA_VALUE, der)};
  CK_OBJECT_HANDLE created = 0;
  EXPECT_EQ(module.C_CreateObject(session, certificate.data(), certificate.size(), &created),
            CKR_SESSION_READ_ONLY);
  EXPECT_EQ(module.C_CloseSession(session), CKR_OK);
}

TEST(MockModule, TheJournalShowsSearchesLeftOpen) {
  MockPkcs11Token mock(withKeyPairAndCertificate());
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  Pkcs11Initialization initialization(module);
  CK_SESSION_HANDLE session = 0;
  ASSERT_EQ(module.C_OpenSession(quori::test::firstSlotWithToken(module), CKF_SERIAL_SESSION,
                                 nullptr, nullptr, &session),
            CKR_OK);
  const CK_ULONG certificateClass = CKO_CERTIFICATE;
  EXPECT_EQ(quori::test::findObjects(module, session,
                                     {quori::test::ulongAttribute(CKA_CLASS, certificateClass)})
                .size(),
            1u);
  // The search above went through findObjects, which finalises what it starts, so the counts
  // balance before a search is left open on purpose.
  EXPECT_EQ(mock.countOk("C_FindObjectsInit"), mock.countOk("C_FindObjectsFinal"));

  // A search that is not finalised blocks the next one and shows at close.
  ASSERT_EQ(module.C_FindObjectsInit(session, nullptr, 0), CKR_OK);
  // The first C_FindObjectsInit, whose empty template matches any object, is still active, so this
  // one is refused. countOk leaves the refused call out, and the difference below is therefore 1
  // and not 2.
  EXPECT_EQ(module.C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
  EXPECT_EQ(mock.countOk("C_FindObjectsInit"), mock.countOk("C_FindObjectsFinal") + 1);
  EXPECT_EQ(module.C_CloseSession(session), CKR_OK);
  // The journal is taken while initialization is still alive, so C_CloseSession is the last call
  // in it.
  const auto calls = mock.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, "C_CloseSession");
  EXPECT_EQ(calls.back().details.count("openSearch"), 1u);
}

TEST(MockModule, PrivateObjectsAppearAfterLogin) {
  MockPkcs11Token mock(withKeyPairAndCertificate());
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  Pkcs11Initialization initialization(module);
  CK_SESSION_HANDLE session = 0;
  ASSERT_EQ(module.C_OpenSession(quori::test::firstSlotWithToken(module),
                                 CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_OK);
  const CK_ULONG privateKey = CKO_PRIVATE_KEY;
  // The same template serves the search before the login and the one after it, so the login alone
  // accounts for the change from 0 objects to 1.
  const std::vector<CK_ATTRIBUTE> keys = {quori::test::ulongAttribute(CKA_CLASS, privateKey)};
  // Before login PKCS#11 hides private objects: the search itself works and simply matches
  // nothing.
  EXPECT_TRUE(quori::test::findObjects(module, session, keys).empty());
  auto* wrong = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("4321"));
  auto* pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("1234"));
  // The wrong PIN has the right length, so only its digits can cause the refusal. It must also
  // leave the session logged out, or the next call would answer CKR_USER_ALREADY_LOGGED_IN instead
  // of CKR_OK.
  EXPECT_EQ(module.C_Login(session, CKU_USER, wrong, 4), CKR_PIN_INCORRECT);
  EXPECT_EQ(module.C_Login(session, CKU_USER, pin, 4), CKR_OK);
  EXPECT_EQ(module.C_Login(session, CKU_USER, pin, 4), CKR_USER_ALREADY_LOGGED_IN);
  // The repeated login was refused without undoing the first, so the private key is still visible.
  EXPECT_EQ(quori::test::findObjects(module, session, keys).size(), 1u);
  EXPECT_EQ(module.C_CloseSession(session), CKR_OK);
}

TEST(MockModule, InjectedFailuresAnswerWithoutActing) {
  MockPkcs11Token::Options options = withKeyPairAndCertificate();
  // The third value is the number of calls let through before the failure starts: with 1, the
  // second C_Sign fails. C_CreateObject has none, so its first call fails already.
  options.failures = {{"C_CreateObject", CKR_DEVICE_MEMORY}, {"C_Sign", CKR_DEVICE_ERROR, 1}};
  MockPkcs11Token mock(options);
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  Pkcs11Initialization initialization(module);
  CK_SESSION_HANDLE session = 0;
  // The session is read-write and logged in below, so neither a read-only session nor a missing
  // login can explain the refusals that follow; they have to come from the injected codes.
  ASSERT_EQ(module.C_OpenSession(quori::test::firstSlotWithToken(module),
                                 CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_OK);
  auto* pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("1234"));
  ASSERT_EQ(module.C_Login(session, CKU_USER, pin, 4), CKR_OK);

  const CK_ULONG dataClass = CKO_DATA;
  const CK_BBOOL yes = CK_TRUE;
  std::vector<CK_ATTRIBUTE> data = {quori::test::ulongAttribute(CKA_CLASS, dataClass),
                                    quori::test::boolAttribute(CKA_TOKEN, yes)};
  CK_OBJECT_HANDLE created = 0;
  EXPECT_EQ(module.C_CreateObject(session, data.data(), data.size(), &created), CKR_DEVICE_MEMORY);
  // An implementation that stored the object first and answered the error afterwards would be
  // caught by this search.
  EXPECT_TRUE(
      quori::test::findObjects(module, session, {quori::test::ulongAttribute(CKA_CLASS, dataClass)})
          .empty());

  // The first C_Sign (the length) passes, the second fails.
  const CK_ULONG privateKey = CKO_PRIVATE_KEY;
  const auto keys = quori::test::findObjects(module, session,
                                             {quori::test::ulongAttribute(CKA_CLASS, privateKey)});
  ASSERT_EQ(keys.size(), 1u);
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(module.C_SignInit(session, &mechanism, keys[0]), CKR_OK);
  // CKM_RSA_PKCS pads its input without hashing it, so the caller supplies the DigestInfo. 0x30
  // 0x21 opens a DER sequence of 33 bytes, which with these two makes 35. The rest stays zero, as
  // no signature is ever checked here.
  CK_BYTE digestInfo[35] = {0x30, 0x21};
  CK_ULONG size = 0;
  // A null buffer asks for the signature's length and leaves the operation active, so the next
  // C_Sign needs no new C_SignInit.
  EXPECT_EQ(module.C_Sign(session, digestInfo, sizeof digestInfo, nullptr, &size), CKR_OK);
  std::string signature(size, '\0');
  EXPECT_EQ(module.C_Sign(session, digestInfo, sizeof digestInfo,
                          reinterpret_cast<CK_BYTE*>(signature.data()), &size),
            CKR_DEVICE_ERROR);
  // The injected failure is recorded like any other call, with the code the caller received.
  const auto calls = mock.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, "C_Sign");
  EXPECT_EQ(calls.back().rv, static_cast<unsigned long>(CKR_DEVICE_ERROR));
  // Like a real failure, it ended the operation.
  EXPECT_EQ(module.C_SignInit(session, &mechanism, keys[0]), CKR_OK);
  // The C_SignInit just accepted is never followed by a C_Sign; closing the session ends that
  // operation too.
  EXPECT_EQ(module.C_CloseSession(session), CKR_OK);
}

TEST(MockModule, Pkcs11ToolReadsTheMockToken) {
  MockPkcs11Token mock(withKeyPairAndCertificate());
  quori::test::RunOptions run;
  // pkcs11-tool loads the module in a process of its own, so the mock's settings reach it through
  // the environment, and this test neither loads nor initialises the module itself.
  run.env = mock.environment();
  // The first string of the list is the program's own name, argv[0]. --login matters because the
  // private key expected below is hidden until the PIN is given.
  const auto listed =
      quori::test::runProgram("/usr/bin/pkcs11-tool",
                              {"pkcs11-tool", "--module", MockPkcs11Token::modulePath(), "--login",
                               "--pin", "1234", "--list-objects"},
                              run);
  ASSERT_EQ(listed.exitStatus, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("Certificate Object"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Mock certificate"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Private Key Object"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Public Key Object"), std::string::npos) << listed.out;
  EXPECT_EQ(mock.countOk("C_FindObjectsInit"), mock.countOk("C_FindObjectsFinal"));
}

}  // namespace
