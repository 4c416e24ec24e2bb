// The loader against a real software token, with pkcs11-tool and openssl as
// the outside judges.
#include "signer/Pkcs11Initialization.h"
#include "signer/Pkcs11Module.h"

#include "support/MockPkcs11Token.h"
#include "support/ShellOracle.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"
#include "tests/pkcs11/TokenCalls.h"

#include <gtest/gtest.h>

#include <cstdint>

using quori::signer::loadPkcs11Module;
using quori::signer::Pkcs11Initialization;
using quori::signer::Pkcs11Module;
using quori::test::MockPkcs11Token;
using quori::test::SoftHsmToken;

namespace {

namespace pki = quori::test::pki;

// A read-write session on the first slot with a token, logged in.
class LoggedInSession {
 public:
  // The initializer list brings the module up before the body opens a session. The checks are
  // EXPECT because ASSERT returns from the function, which a constructor does not allow, so after
  // a failure the object still exists but its handle may be unusable.
  LoggedInSession(const Pkcs11Module& module, const std::string& pin)
      : module_(module), initialization_(module) {
    const CK_SLOT_ID slot = quori::test::firstSlotWithToken(module);
    EXPECT_EQ(module.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                   &session_),
              CKR_OK);
    // C_Login takes a pointer to non-const characters, hence the casts. The length is passed
    // separately, so no terminating zero is needed.
    auto* bytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data()));
    EXPECT_EQ(module.C_Login(session_, CKU_USER, bytes, pin.size()), CKR_OK);
  }
  // The body runs before the members are destroyed, so the session is closed while this object's
  // share still keeps the module up.
  ~LoggedInSession() { module_.C_CloseSession(session_); }
  CK_SESSION_HANDLE handle() const { return session_; }

 private:
  // Only a reference is held, so the caller's module must outlive this object, as the destructor
  // calls through it.
  const Pkcs11Module& module_;
  Pkcs11Initialization initialization_;
  CK_SESSION_HANDLE session_ = 0;
};

TEST(SoftHsm, TheLoadedModuleWorksOnAFreshToken) {
  SoftHsmToken token;
  token.writeCertificate(pki::der("self-signed-ee"), "01", "Fixture certificate");
  token.writePrivateKey(pki::keyDer("fixture"), "01", "Fixture key");

  const Pkcs11Module module = loadPkcs11Module(SoftHsmToken::kModule);
  Pkcs11Initialization initialization(module);
  const CK_SLOT_ID slot = quori::test::firstSlotWithToken(module);
  CK_TOKEN_INFO info{};
  ASSERT_EQ(module.C_GetTokenInfo(slot, &info), CKR_OK);
  // The label in CK_TOKEN_INFO is a fixed field padded with blanks and has no terminating zero.
  // The expected label's size therefore sets how much of it is compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), token.label().size()),
            token.label());

  LoggedInSession session(module, token.pin());
  auto* pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(token.pin().data()));
  // Login state belongs to the token and covers all of the application's sessions, so a repeated
  // login is answered with this code. It also proves that the login in LoggedInSession took
  // effect.
  EXPECT_EQ(module.C_Login(session.handle(), CKU_USER, pin, token.pin().size()),
            CKR_USER_ALREADY_LOGGED_IN);

  // CK_ATTRIBUTE holds a pointer to its value, so the class values are named variables that live
  // through the searches below.
  const CK_ULONG certificateClass = CKO_CERTIFICATE, privateKeyClass = CKO_PRIVATE_KEY;
  const auto certificates = quori::test::findObjects(
      module, session.handle(), {quori::test::ulongAttribute(CKA_CLASS, certificateClass)});
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(quori::test::attributeValue(module, session.handle(), certificates[0], CKA_VALUE),
            quori::test::readFile(pki::der("self-signed-ee")));
  const std::string id =
      quori::test::attributeValue(module, session.handle(), certificates[0], CKA_ID);
  EXPECT_EQ(id, std::string(1, '\x01'));

  // The key is looked up by the ID read from the certificate, the usual way to pair the two. "01"
  // given to the fixture is hexadecimal and arrives as the single byte 0x01.
  const auto keys =
      quori::test::findObjects(module, session.handle(),
                               {quori::test::ulongAttribute(CKA_CLASS, privateKeyClass),
                                quori::test::bytesAttribute(CKA_ID, id)});
  ASSERT_EQ(keys.size(), 1u);
  const std::string data = "signed on the software token";
  // CKM_SHA256_RSA_PKCS hashes on the token, so the data goes in unhashed and openssl is told to
  // use SHA256 itself. The check uses the separate public key file, not anything read back from
  // the token.
  quori::test::expectOpensslVerifies(
      "-pubin -keyform DER -inkey " + pki::publicKeyDer("fixture"), "SHA256", data,
      quori::test::sign(module, session.handle(), keys[0], CKM_SHA256_RSA_PKCS, data));
}

// The attributes of a token certificate object; integers as given.
struct CertificateTemplate {
  CertificateTemplate(const std::string& der, const std::string& subject, const std::string& label,
                      const std::string& id)
      : der(der), subject(subject), label(label), id(id) {}

  // The attributes point into this object's strings and members, so it must outlive the returned
  // vector and any call that uses it. The class comes from the caller, which lets a test pass one
  // of the wrong width.
  std::vector<CK_ATTRIBUTE> attributes(const CK_ATTRIBUTE& classAttribute) const {
    return {classAttribute,
            quori::test::ulongAttribute(CKA_CERTIFICATE_TYPE, x509),
            quori::test::boolAttribute(CKA_TOKEN, yes),
            quori::test::bytesAttribute(CKA_LABEL, label),
            quori::test::bytesAttribute(CKA_VALUE, der),
            quori::test::bytesAttribute(CKA_SUBJECT, subject),
            quori::test::bytesAttribute(CKA_ID, id)};
  }

  std::string der, subject, label, id;
  // Members and not literals, because the attributes need an address that stays valid after
  // attributes() returns.
  CK_ULONG x509 = CKC_X_509;
  CK_BBOOL yes = CK_TRUE;
};

// The subject DER of the first certificate object on the token.
std::string firstCertificateSubject(const Pkcs11Module& module, CK_SESSION_HANDLE session) {
  // The subject is read from an object already on the token, which saves parsing the DER but needs
  // a certificate to be there first. EXPECT does not stop the function, so the empty case is
  // handled again before the first element is used.
  const CK_ULONG certificateClass = CKO_CERTIFICATE;
  const auto certificates = quori::test::findObjects(
      module, session, {quori::test::ulongAttribute(CKA_CLASS, certificateClass)});
  EXPECT_FALSE(certificates.empty());
  return certificates.empty()
             ? ""
             : quori::test::attributeValue(module, session, certificates[0], CKA_SUBJECT);
}

TEST(SoftHsm, Pkcs11ToolSeesTheFixturesObjectsAndOurs) {
  SoftHsmToken token;
  token.writeCertificate(pki::der("self-signed-ee"), "01", "Fixture certificate");
  token.writePrivateKey(pki::keyDer("fixture"), "01", "Fixture key");
  token.writePublicKey(pki::publicKeyDer("fixture"), "01", "Fixture public key");
  {
    const Pkcs11Module module = loadPkcs11Module(SoftHsmToken::kModule);
    LoggedInSession session(module, token.pin());
    // The object is created with CKA_TOKEN true, so it outlives the session. A session object
    // would vanish at the end of this block, before the listing is taken.
    const CertificateTemplate ours(quori::test::readFile(pki::der("self-signed-ee")),
                                   firstCertificateSubject(module, session.handle()),
                                   "Created through the loader", "\x02");
    const CK_ULONG certificateClass = CKO_CERTIFICATE;
    auto attributes = ours.attributes(quori::test::ulongAttribute(CKA_CLASS, certificateClass));
    CK_OBJECT_HANDLE created = 0;
    ASSERT_EQ(
        module.C_CreateObject(session.handle(), attributes.data(), attributes.size(), &created),
        CKR_OK);
  }
  // Listed after the block has closed the session and given back the module, so the tool sees what
  // was stored on the token. Each text is searched for by itself; which label goes with which ID
  // is not checked.
  const std::string listed = token.listObjects();
  for (const char* expected :
       {"Certificate Object; type = X.509 cert", "label:      Fixture certificate",
        "Private Key Object; RSA", "label:      Fixture key", "Public Key Object; RSA 1024 bits",
        "label:      Created through the loader", "ID:         01", "ID:         02"}) {
    EXPECT_NE(listed.find(expected), std::string::npos) << expected << " in\n" << listed;
  }
}

// A 4-byte CK_ULONG (what code written for 32-bit tokens sends) is no
// integer attribute on a 64-bit token: SoftHSM2 and the mock module both
// find nothing with it and refuse to create an object with it.
TEST(TokenAttributes, IntegersAreSentAsCkUlong) {
  SoftHsmToken softHsm;
  softHsm.writeCertificate(pki::der("self-signed-ee"), "01", "Fixture certificate");
  MockPkcs11Token::Options options;
  options.objects = {{"certificate", "01", pki::der("self-signed-ee"), "Mock certificate"}};
  MockPkcs11Token mock(options);

  const CK_ULONG longClass = CKO_CERTIFICATE;
  const std::uint32_t shortClass = CKO_CERTIFICATE;
  const CK_ATTRIBUTE asCkUlong = quori::test::ulongAttribute(CKA_CLASS, longClass);
  // Same attribute type and same number as asCkUlong, but with a length of 4 where CK_ULONG takes
  // 8 bytes on 64-bit Linux. Only the width differs.
  const CK_ATTRIBUTE asFourBytes{CKA_CLASS, const_cast<std::uint32_t*>(&shortClass),
                                 sizeof shortClass};

  for (const std::string& path :
       {std::string(SoftHsmToken::kModule), MockPkcs11Token::modulePath()}) {
    SCOPED_TRACE(path);
    const Pkcs11Module module = loadPkcs11Module(path);
    // One PIN serves both modules, so both tokens must have been set up with it, or the login
    // check in LoggedInSession fails.
    LoggedInSession session(module, "1234");
    // Run before anything is created, so exactly the one fixture certificate is found. The search
    // with the short value succeeds too but matches nothing, which is easy to mistake for an empty
    // token.
    EXPECT_EQ(quori::test::findObjects(module, session.handle(), {asCkUlong}).size(), 1u);
    EXPECT_TRUE(quori::test::findObjects(module, session.handle(), {asFourBytes}).empty());

    const CertificateTemplate another(quori::test::readFile(pki::der("self-signed-ee")),
                                      firstCertificateSubject(module, session.handle()), "Another",
                                      "\x03");
    CK_OBJECT_HANDLE created = 0;
    auto refused = another.attributes(asFourBytes);
    // SoftHSM2 answers CKR_TEMPLATE_INCOMPLETE, the mock CKR_ATTRIBUTE_VALUE_INVALID.
    EXPECT_NE(module.C_CreateObject(session.handle(), refused.data(), refused.size(), &created),
              CKR_OK);
    // Built from the same template as the refused one, with only the class attribute changed. Its
    // success shows that the width caused the refusal, and not the subject, the label or the ID.
    auto accepted = another.attributes(asCkUlong);
    EXPECT_EQ(module.C_CreateObject(session.handle(), accepted.data(), accepted.size(), &created),
              CKR_OK);
  }
}

}  // namespace
