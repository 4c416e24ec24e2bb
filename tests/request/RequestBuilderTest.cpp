// The PKCS#10 request builder over the in-memory archive, SoftHSM2, the mock
// token and the certificate-store key containers: every request is checked by
// openssl (signature, subject, extensions, octets), and every refused entry
// must leave no key pair behind.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "RequestOracle.h"
#include "signer/ArchiveRepository.h"
#include "signer/CertificateRequest.h"
#include "signer/HardwareRepository.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/PasswordText.h"
#include "signer/SignatureException.h"
#include "signer/SystemRepository.h"
#include "support/MockPkcs11Token.h"
#include "support/ScopedEnvironment.h"
#include "support/ShellOracle.h"
#include "support/SoftHsmToken.h"
#include "support/TestSupport.h"

namespace {

using quori::signer::ArchiveRepository;
using quori::signer::Bytes;
using quori::signer::CertificateRequest;
using quori::signer::GeneratedKeyPair;
using quori::signer::KeyRef;
using quori::signer::Repository;
using quori::signer::SubjectAltNameEntry;
using quori::signer::SubjectEntry;
using quori::test::MockPkcs11Token;
using quori::test::RequestOracle;
using quori::test::ScopedEnvironment;
using quori::test::SoftHsmToken;
using quori::test::TempDir;

// What createDefaultCsr must produce, in the order and spelling the oracle prints.
const char* const kDefaultSubject = "C=BR,ST=Sao Paulo,O=quori.com.br,OU=Produtos,CN=Quori";
const std::string kSan = "subjectAltName";

std::string derOf(const CertificateRequest& request) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509_REQ allocates the buffer itself, so it must be released with
  // OPENSSL_free. A negative length means failure and is turned into an empty string.
  const int length = i2d_X509_REQ(request.get(), &der);
  EXPECT_GT(length, 0);
  std::string bytes(reinterpret_cast<char*>(der),
                    static_cast<std::size_t>(length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

RequestOracle oracleOf(const CertificateRequest& request) { return RequestOracle(derOf(request)); }

// Takes the content before the identifier, the reverse of the struct's order, since most kinds
// need no identifier. The type is the GeneralName tag number as text, so "2" is a host name and
// "7" an address.
SubjectAltNameEntry san(const std::string& type, const std::string& content,
                        const std::string& oid = "") {
  return SubjectAltNameEntry{kSan, type, oid, content, {}};
}

// The failure text of work, "" when it succeeds.
std::string failureOf(const std::function<void()>& work) {
  // An exception with an empty text would look like success, so callers compare with the full
  // expected text.
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The entries the builder must refuse, each with its text.
struct Refusal {
  // Names the row in the failure trace; it is not passed to the builder.
  const char* what;
  std::vector<SubjectEntry> subject;
  std::vector<SubjectAltNameEntry> names;
  std::string error;
};

// Shared by the archive, SoftHSM2, mock token and key container tests, so a new row is checked
// against all four. Rows about alternative names carry the valid subject CN=a, which leaves the
// name as the only cause. In "x=y=z" the identifier is the part before the first equals sign, and
// "x" is not one.
std::vector<Refusal> refusals() {
  const std::string prefix = "Error during key pair generation: ";
  return {
      {"three-letter country", {{"C", "", "BRA"}}, {}, prefix + "Error creating X509_NAME - C"},
      {"not UTF-8", {{"CN", "", "\xff\xfe"}}, {}, prefix + "Error creating X509_NAME - CN"},
      {"kind 9",
       {{"CN", "", "a"}},
       {san("9", "x")},
       prefix + "Error creating X509_EXTENSION - default case"},
      {"kind -1",
       {{"CN", "", "a"}},
       {san("-1", "x")},
       prefix + "Error creating X509_EXTENSION - default case"},
      {"three address parts",
       {{"CN", "", "a"}},
       {san("7", "10.0.0.1/255.0.0.0/1.2.3.4")},
       prefix + "Error creating X509_EXTENSION - iPAddress"},
      {"non-ASCII host",
       {{"CN", "", "a"}},
       {san("2", "são.com.br")},
       prefix + "Error creating X509_EXTENSION - dNSName"},
      {"non-ASCII address",
       {{"CN", "", "a"}},
       {san("6", "http://são.com.br/")},
       prefix + "Error creating X509_EXTENSION - uniformResourceIdentifier"},
      {"registeredID not an identifier",
       {{"CN", "", "a"}},
       {san("8", "", "x=y=z")},
       prefix + "Error creating X509_EXTENSION"},
      {"otherName not an identifier",
       {{"CN", "", "a"}},
       {san("0", "v", "cpf")},
       prefix + "Error creating X509_EXTENSION"},
  };
}

// ---- Over the in-memory archive ----

TEST(RequestBuilder, TheDefaultSubjectAndKeyUsageOverTheGeneratedKey) {
  ArchiveRepository archive{std::wstring()};
  const CertificateRequest request = archive.createDefaultCsr(L"a", 1024);
  const RequestOracle oracle = oracleOf(request);
  EXPECT_TRUE(oracle.verifies());
  EXPECT_EQ(oracle.subject(), kDefaultSubject);

  // The request's key is the one generated, and nothing else is in it.
  EXPECT_EQ(quori::signer::getRsaPublicKeyParts(X509_REQ_get0_pubkey(request.get())),
            archive.getPublicKeyParts());
  // Version 0 is the encoding of PKCS#10 version 1. The single attribute is the extension request,
  // which holds the key usage.
  EXPECT_EQ(X509_REQ_get_version(request.get()), 0);
  EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 1);
  const std::string text = oracle.text();
  const std::size_t keyUsage = text.find("X509v3 Key Usage: critical\n");
  ASSERT_NE(keyUsage, std::string::npos) << text;
  // Compares two positions: the first non-blank character of the line after the heading, and the
  // start of the expected usages. If they are equal, no other usage comes before them, and the
  // newline in the searched text rules out one after.
  EXPECT_EQ(text.find_first_not_of(' ', text.find('\n', keyUsage) + 1),
            text.find("Digital Signature, Key Encipherment\n", keyUsage))
      << text;
  EXPECT_EQ(oracle.alternativeNames(), "");
  // sha256WithRSAEncryption, parameters absent: the BIT STRING follows the OID.
  const std::string asn1 = oracle.asn1();
  // Searches from the end because the signature algorithm follows the signed part of the request,
  // so everything found after it belongs to the signature.
  const std::size_t algorithm = asn1.rfind(":sha256WithRSAEncryption");
  ASSERT_NE(algorithm, std::string::npos) << asn1;
  EXPECT_NE(asn1.find("BIT STRING", algorithm), std::string::npos);
  EXPECT_EQ(asn1.find("NULL", algorithm), std::string::npos) << asn1;

  const std::string base64 = quori::signer::csrToBase64(request);
  // The base64 must be a single line without PEM-style breaks, and must decode to exactly the
  // request's DER.
  EXPECT_EQ(base64.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(quori::test::derOfBase64(base64), derOf(request));
}

TEST(RequestBuilder, SubjectEntriesGoInOrderAsUtf8UnknownFieldsAsUnits) {
  ArchiveRepository archive{std::wstring()};
  const std::vector<SubjectEntry> subject = {{"CN", "", "José:1"},
                                             {"no.such", "", "Vendas"},
                                             {"C", "", "BR"},
                                             {"ST", "", ""},  // empty values are left out
                                             {"organizationName", "", "São Paulo S/A"},
                                             {"2.5.4.5", "", "123"}};
  const RequestOracle oracle = oracleOf(archive.createCsr(L"a", subject, {}, 1024));
  EXPECT_TRUE(oracle.verifies());
  EXPECT_EQ(oracle.subject(), "CN=José:1,OU=Vendas,C=BR,O=São Paulo S/A,serialNumber=123");
  const std::string asn1 = oracle.asn1();
  EXPECT_NE(asn1.find("UTF8STRING        :José:1"), std::string::npos) << asn1;
  // The country stays a PrintableString although the other text is UTF-8, as X.520 defines
  // countryName that way.
  EXPECT_NE(asn1.find("PRINTABLESTRING   :BR"), std::string::npos) << asn1;
}

TEST(RequestBuilder, AlternativeNamesKeepTheirOrderAndOctets) {
  ArchiveRepository archive{std::wstring()};
  // An unknown field inside a directory name is dropped, not turned into OU as in the subject: the
  // expected octets below hold only the CN.
  SubjectAltNameEntry directory{kSan, "4", "", "", {{"CN", "", "São Paulo"}, {"no.such", "", "x"}}};
  const std::vector<SubjectAltNameEntry> names = {
      san("2", "quori.com.br"),
      san("1", "fulano@x.com"),
      {"keyUsage", "2", "", "ignored.com", {}},  // not subjectAltName
      san("6", "http://x.com/"),
      san("3", "x400"),
      san("5", "edi"),
      san("7", "192.168.0.0/255.255.0.0"),
      san("8", "", "2.5.4.3=x=y"),
      san("8", "", "1.2.3"),
      san("0", "12345678901", "2.16.76.1.3.1"),
      san("0", "no identifier", ""),
      directory,
      {"2.5.29.17", "2", "", "dotted.com", {}},
  };
  const RequestOracle oracle = oracleOf(archive.createCsr(L"a", {{"CN", "", "a"}}, names, 1024));
  EXPECT_TRUE(oracle.verifies());
  // The extension's octets, in the order of the entries.
  const std::string asn1 = oracle.asn1();
  const std::vector<std::string> expected = {
      "820C71756F72692E636F6D2E6272",                        // [2] quori.com.br
      "810C66756C616E6F40782E636F6D",                        // [1] fulano@x.com
      "860D687474703A2F2F782E636F6D2F",                      // [6] http://x.com/
      "8708C0A80000FFFF0000",                                // [7] 192.168.0.0/255.255.0.0
      "8803550403",                                          // [8] 2.5.4.3
      "A0160605604C010301A00D0C0B3132333435363738393031",    // [0] 2.16.76.1.3.1, UTF8String
      "A41730153113301106035504030C0A53C3A36F205061756C6F",  // [4] CN=São Paulo, UTF8String
      "820A646F747465642E636F6D",                            // [2] dotted.com
  };
  std::size_t at = 0;
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    // Each search starts where the last name was found, so a name that comes earlier than its
    // predecessor is not found and the order is proved along with the octets.
    at = asn1.find(name, at);
    ASSERT_NE(at, std::string::npos) << asn1;
  }
  EXPECT_EQ(oracle.alternativeNames().find("ignored"), std::string::npos);
}

TEST(RequestBuilder, NamesThatSayNothingLeaveNoExtension) {
  ArchiveRepository archive{std::wstring()};
  const std::string huge(300000, 'a');
  // Unlike the refusals, these entries are dropped without an error, even the address with 300000
  // characters before the @. Kind 8 lacks its equals sign, kind 0 its identifier, and kind 3 is
  // not encoded.
  const std::vector<SubjectAltNameEntry> names = {
      san("1", "Fulano@X.com"),  // upper case does not match the e-mail pattern
      san("1", huge + "@x.com"), san("1", ""),      san("2", ""),  san("6", ""),
      san("8", "", "1.2.3"),     san("0", "v", ""), san("3", "x"),
  };
  const RequestOracle oracle = oracleOf(archive.createCsr(L"a", {{"CN", "", "a"}}, names, 1024));
  EXPECT_TRUE(oracle.verifies());
  EXPECT_EQ(oracle.alternativeNames(), "");
  // With no name left the extension must be missing altogether, not present with an empty
  // sequence.
  EXPECT_EQ(oracle.text().find("Subject Alternative Name"), std::string::npos);
}

TEST(RequestBuilder, RefusedEntriesFailBeforeAKeyIsMade) {
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    // A new archive for each row, so a key made by one row can't hide behind another. The length
    // 1024 is valid and can't be the cause of the refusal.
    ArchiveRepository archive{std::wstring()};
    EXPECT_EQ(failureOf([&] { archive.createCsr(L"a", refusal.subject, refusal.names, 1024); }),
              refusal.error);
    // Still empty: no key pair was generated.
    EXPECT_EQ(failureOf([&] { archive.getPublicKeyParts(); }),
              "Cannot extract public key. It lacks a public key.");
  }
}

TEST(RequestBuilder, AnAddressPartThatIsNoAddressFailsWithTheParsersText) {
  ArchiveRepository archive{std::wstring()};
  // The slash gives two parts, a count the builder accepts, but neither "192.168.0" nor "24" is an
  // address. The error therefore comes from parsing a part and lacks the builder's prefix, which
  // the three-part row in refusals() does have.
  const std::string error = failureOf([&] {
    archive.createCsr(L"a", {{"CN", "", "a"}}, {san("7", "192.168.0/24")}, 1024);
  });
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find("Error during key pair generation"), std::string::npos) << error;
}

TEST(RequestBuilder, OnlyTheFourKeyLengthsAreMade) {
  struct Case {
    const char* text;
    unsigned bits;  // 0: refused
  };
  // The number is read from the front of the text: a leading space, leading zeros and trailing
  // characters are tolerated, so "2048x" gives 2048. Text without a number, a negative one, one
  // too large for the type and any other size all end in the same error.
  const Case cases[] = {{"1024", 1024},
                        {"2048", 2048},
                        {" 3072", 3072},
                        {"4096", 4096},
                        {"2048x", 2048},
                        {"abc", 0},
                        {"", 0},
                        {"512", 0},
                        {"8192", 0},
                        {"16384", 0},
                        {"-2048", 0},
                        {"0", 0},
                        {"99999999999999999999", 0},
                        {"0002048", 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.bits != 0) {
      EXPECT_EQ(quori::signer::parseRequestKeyLength(c.text), c.bits);
      continue;
    }
    // Only invalid_argument is accepted. An out_of_range from the twenty-digit number would escape
    // and fail the test.
    try {
      quori::signer::parseRequestKeyLength(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid Key Length");
    }
  }
  // The builder itself makes no other size either, before any key exists.
  ArchiveRepository archive{std::wstring()};
  // 8192 bypasses the text parser here, so this shows that the builder checks the number itself.
  // The empty archive afterwards shows that it does so before generating.
  EXPECT_EQ(failureOf([&] { archive.createDefaultCsr(L"a", 8192); }), "Invalid Key Length");
  EXPECT_EQ(failureOf([&] { archive.getPublicKeyParts(); }),
            "Cannot extract public key. It lacks a public key.");
}

// An archive that records what the builder asks of it, and can fail to sign.
class RecordingArchive : public ArchiveRepository {
 public:
  RecordingArchive() : ArchiveRepository(std::wstring()) {}
  GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) override {
    // Recorded before the call is passed on, so an attempt that fails counts as well. Label and
    // size are joined, as in "rótulo/2048", so that one comparison checks both.
    generated.push_back(label + L"/" + std::to_wstring(keyBits));
    return ArchiveRepository::generateKeyPair(label, keyBits);
  }
  Bytes signData(const Bytes& data, const KeyRef& key, const std::string& digestName) override {
    digestNames.push_back(digestName);
    // Stands in for a backend that fails after the key pair exists, a stage the refused entries
    // never reach.
    if (failSigning) throw quori::signer::SignatureException("token removed");
    return ArchiveRepository::signData(data, key, digestName);
  }
  std::vector<std::wstring> generated;
  std::vector<std::string> digestNames;
  bool failSigning = false;
};

TEST(RequestBuilder, GeneratesOnceAndSignsThroughTheBackendWithSha256) {
  RecordingArchive archive;
  EXPECT_TRUE(oracleOf(archive.createDefaultCsr(L"rótulo", 2048)).verifies());
  // Comparing the whole vector also checks the number of calls: a second key pair or a second
  // signature would add an element.
  EXPECT_EQ(archive.generated, std::vector<std::wstring>{L"rótulo/2048"});
  EXPECT_EQ(archive.digestNames, std::vector<std::string>{"SHA256"});

  RecordingArchive failing;
  failing.failSigning = true;
  // The backend's own words come last, after the texts for the request and for the signing step,
  // so the cause stays readable to the caller.
  EXPECT_EQ(failureOf([&] { failing.createDefaultCsr(L"a", 1024); }),
            "Error during key pair generation: Error at signing: token removed");
}

// ---- Over the token backends ----

std::wstring wide(const std::string& text) { return quori::signer::widenPassword(text); }

TEST(RequestBuilderOnSoftHsm, TheRequestCarriesTheTokensNewPublicKey) {
  // Declared before the repository so that it is destroyed after it; the repository never outlives
  // its token.
  SoftHsmToken token;
  quori::signer::HardwareRepository repository(std::string(SoftHsmToken::kModule));
  repository.login(wide(token.pin()));
  const CertificateRequest request =
      repository.createCsr(L"a", {{"CN", "", "Token"}}, {san("2", "token.quori.com.br")}, 2048);
  const RequestOracle oracle = oracleOf(request);
  EXPECT_TRUE(oracle.verifies());
  EXPECT_EQ(oracle.subject(), "CN=Token");
  EXPECT_EQ(oracle.alternativeNames(), "DNS:token.quori.com.br");

  TempDir dir;
  std::string output;
  // pkcs11-tool reads the public key straight from the token by the label given to createCsr,
  // independently of the repository. ASSERT, because without that file there is nothing to compare
  // the modulus with.
  ASSERT_EQ(
      token.pkcs11Tool(
          {"--read-object", "--type", "pubkey", "--label", "a", "-o", dir.file("p.der")}, &output),
      0)
      << output;
  EXPECT_EQ(oracle.modulus(),
            quori::test::oracle("openssl rsa -pubin -inform DER -in " +
                                quori::test::shellWord(dir.file("p.der")) + " -noout -modulus"));
}

TEST(RequestBuilderOnSoftHsm, RefusedEntriesLeaveTheTokenAsItWas) {
  SoftHsmToken token;
  quori::signer::HardwareRepository repository(std::string(SoftHsmToken::kModule));
  repository.login(wide(token.pin()));
  // Taken after the login and compared once after all rows, so an object left by any refusal
  // shows, though not which row left it.
  const std::string before = token.listObjects();
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    EXPECT_EQ(failureOf([&] { repository.createCsr(L"a", refusal.subject, refusal.names, 1024); }),
              refusal.error);
  }
  EXPECT_EQ(token.listObjects(), before);
}

TEST(RequestBuilderOnMockToken, RefusedEntriesNeverReachKeyGeneration) {
  MockPkcs11Token token;
  quori::signer::HardwareRepository repository(MockPkcs11Token::modulePath());
  repository.login(wide(token.options().pin));
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    EXPECT_EQ(failureOf([&] { repository.createCsr(L"a", refusal.subject, refusal.names, 1024); }),
              refusal.error);
  }
  // The calls are counted at the token, so even an attempt that failed there would show. The
  // default request that follows generates exactly once, which proves that the zero is due to the
  // refusals and not to a token unable to make keys.
  EXPECT_EQ(token.count("C_GenerateKeyPair"), 0u);
  EXPECT_TRUE(oracleOf(repository.createDefaultCsr(L"a", 1024)).verifies());
  EXPECT_EQ(token.countOk("C_GenerateKeyPair"), 1u);
}

// ---- Over the certificate-store key containers ----

// Every file under a folder, with its size.
std::set<std::string> filesUnder(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Files are entered as path:size and folders as the path alone, so a new, removed, renamed or
    // resized file changes the set. Contents are not compared.
    files.insert(entry.path().string() +
                 (entry.is_regular_file() ? ":" + std::to_string(entry.file_size()) : ""));
  }
  return files;
}

TEST(RequestBuilderOnKeyContainers, RequestsAreSignedByTheContainerAndRefusalsCreateNone) {
  TempDir home;
  ScopedEnvironment environment;
  // HOME must point to the temporary folder before the repository is made, or the containers could
  // land in the real home. The first listing is taken after construction, so anything the
  // constructor writes is not blamed on a refusal.
  environment.set("HOME", home.path());
  quori::signer::SystemRepository repository;
  const std::set<std::string> before = filesUnder(home.path());
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    EXPECT_EQ(failureOf([&] { repository.createCsr(L"a", refusal.subject, refusal.names, 1024); }),
              refusal.error);
  }
  EXPECT_EQ(filesUnder(home.path()), before);

  const RequestOracle oracle = oracleOf(repository.createDefaultCsr(L"pedido", 2048));
  EXPECT_TRUE(oracle.verifies());
  EXPECT_EQ(oracle.subject(), kDefaultSubject);
  // A successful request does change the folder, which shows that the comparison above watches the
  // place where containers are kept.
  EXPECT_NE(filesUnder(home.path()), before);
}

}  // namespace
