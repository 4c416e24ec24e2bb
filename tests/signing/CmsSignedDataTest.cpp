// The CMS SignedData builder with a repository of the tests' own: every form
// verified with `openssl cms -verify`, compared byte for byte with what
// `openssl cms -sign -nosmimecap -binary` makes from the same key, and read
// back field by field.
#include "KeyFileRepository.h"
#include "OpenSslPtr.h"
#include "signer/Certificate.h"
#include "signer/CryptoProcessSignature.h"
#include "signer/SignatureException.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cctype>
#include <ctime>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace quori::test;
using quori::signer::Bytes;
using quori::signer::Certificate;
using quori::signer::SignatureException;

namespace {

using CmsPtr = quori::OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

// The two Stream forms go through signCmsStream, the two Memory forms through signCmsContent and
// the two Buffer forms through signCmsBuffer. Only the Attached ones put the content into the
// output. The Buffer forms are checked as detached signatures.
enum class Form {
  StreamAttached,
  StreamDetached,
  MemoryAttached,
  MemoryDetached,
  BufferContent,
  BufferDigest
};

// The text serves both PrintTo and the test name generator, which turns its spaces into
// underscores. The return after the switch is reached only by a value outside the enum.
const char* formName(Form form) {
  switch (form) {
    case Form::StreamAttached:
      return "stream attached";
    case Form::StreamDetached:
      return "stream detached";
    case Form::MemoryAttached:
      return "memory attached";
    case Form::MemoryDetached:
      return "memory detached";
    case Form::BufferContent:
      return "buffer over content";
    case Form::BufferDigest:
      return "buffer over digest";
  }
  return "?";
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Computes the expected digest with EVP directly, so the builder is not checked against itself.
// The buffer has room for the longest digest and size receives the real length, 20 bytes for SHA1
// and 32 for SHA256. The name must be one OpenSSL knows, because the lookup returns null for
// others.
Bytes digestOf(const std::string& content, const std::string& hash) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), out, &size, EVP_get_digestbyname(hash.c_str()),
             nullptr);
  return Bytes(out, out + size);
}

// Callers each make their own repository, because the tests look at signCalls and a shared one
// would mix the calls of several cases.
KeyFileRepository personRepository() {
  return KeyFileRepository({{pki::pem("person"), pki::keyPem("person")}});
}

Certificate person() { return Certificate(readFile(pki::pem("person"))); }

// The DER the builder makes for one form.
Bytes produce(Form form, KeyFileRepository& repository, const std::string& hash,
              const std::string& content) {
  const Certificate signer = person();
  Bytes out;
  switch (form) {
    case Form::StreamAttached:
    case Form::StreamDetached: {
      std::istringstream input(content);
      std::ostringstream output;
      // The mode is a plain int: 0 keeps the content in the output, 1 leaves it out. The failure
      // cases below expect 2 and -1 to be refused.
      quori::signer::signCmsStream(repository, signer, hash, form == Form::StreamAttached ? 0 : 1,
                                   input, output);
      out = bytesOf(output.str());
      break;
    }
    case Form::MemoryAttached:
    case Form::MemoryDetached:
      quori::signer::signCmsContent(repository, signer, hash, form == Form::MemoryAttached ? 0 : 1,
                                    bytesOf(content), out);
      break;
    case Form::BufferContent:
      // The last argument tells signCmsBuffer what the bytes are: true for content it still has to
      // hash, false for a finished digest.
      quori::signer::signCmsBuffer(repository, signer, hash, bytesOf(content), out, true);
      break;
    case Form::BufferDigest:
      // The digest has to be made with the same hash that is passed as the name, since a length
      // that does not fit the name is refused.
      quori::signer::signCmsBuffer(repository, signer, hash, digestOf(content, hash), out, false);
      break;
  }
  return out;
}

// Decodes one ContentInfo and checks that it fills the whole buffer. The expectations do not stop
// the test, so a caller must check the result for null before using it.
CmsPtr parse(const Bytes& der) {
  const unsigned char* cursor = der.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  EXPECT_TRUE(cms) << "output is no CMS ContentInfo";
  // d2i moves the cursor past the bytes it consumed, so any distance left to the end is trailing
  // data.
  EXPECT_EQ(cursor, der.data() + der.size()) << "bytes after the ContentInfo";
  return cms;
}

// The returned signer belongs to cms and must not outlive it. With no signer in the stack, the
// count fails and the result is null.
CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  EXPECT_EQ(sk_CMS_SignerInfo_num(infos), 1);
  return sk_CMS_SignerInfo_value(infos, 0);
}

// Returns the first value of the attribute, or null if the signer has no such attribute. The value
// is borrowed from si. The -1 starts the search at the first attribute.
const ASN1_TYPE* signedAttribute(CMS_SignerInfo* si, int nid) {
  const int at = CMS_signed_get_attr_by_NID(si, nid, -1);
  if (at < 0) return nullptr;
  return X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
}

Bytes encode(CMS_ContentInfo* cms) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the buffer itself, which is why OPENSSL_free follows.
  const int length = i2d_CMS_ContentInfo(cms, &der);
  // A failed encoding returns a negative length. Taking it as 0 gives an empty result instead of a
  // range that runs backwards.
  Bytes out(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return out;
}

// What `openssl cms -sign` makes, with our signing time and signature put in
// place of its own: the remaining bytes must be the same.
Bytes opensslReference(const TempDir& dir, const Bytes& ours, const std::string& content,
                       bool attached, const std::string& hash) {
  writeFile(dir.file("reference-content"), content);
  std::string output;
  // The -binary option stops openssl from converting line ends, and -nosmimecap drops the
  // capabilities attribute, which leaves the three signed attributes the builder writes. Without
  // either option the bytes could not match.
  const int status =
      shell("openssl cms -sign -binary -nosmimecap -outform DER -md " + hash +
                (attached ? " -nodetach" : "") + " -in " + dir.file("reference-content") +
                " -signer " + pki::pem("person") + " -inkey " + pki::keyPem("person") + " -out " +
                dir.file("reference.der"),
            &output);
  EXPECT_EQ(status, 0) << output;
  CmsPtr reference = parse(bytesOf(readFile(dir.file("reference.der"))));
  CmsPtr mine = parse(ours);
  // parse has already recorded the failure; returning here only avoids using a null pointer.
  if (!reference || !mine) return {};
  CMS_SignerInfo* theirs = onlySigner(reference.get());
  CMS_SignerInfo* own = onlySigner(mine.get());
  const int at = CMS_signed_get_attr_by_NID(theirs, NID_pkcs9_signingTime, -1);
  EXPECT_GE(at, 0);
  // CMS_signed_delete_attr takes the attribute out of the signer and hands it to the caller, who
  // has to free it.
  X509_ATTRIBUTE_free(CMS_signed_delete_attr(theirs, at));
  const ASN1_TYPE* time = signedAttribute(own, NID_pkcs9_signingTime);
  EXPECT_NE(time, nullptr);
  // With length -1 OpenSSL takes the pointer as an ASN.1 value of the given type and copies it.
  // Adding the time last does no harm: DER sorts the members of a SET OF by their encoding, so the
  // order of insertion does not show.
  CMS_signed_add1_attr_by_NID(theirs, NID_pkcs9_signingTime, time->type, time->value.ptr, -1);
  const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(own);
  // The signature covers the signing time, so two runs at different seconds sign different bytes
  // even with the same key. It therefore has to be replaced along with the time.
  ASN1_STRING_set(CMS_SignerInfo_get0_signature(theirs), ASN1_STRING_get0_data(signature),
                  ASN1_STRING_length(signature));
  return encode(reference.get());
}

// The content is a std::string and not a C string, because some cases contain zero bytes.
struct FormCase {
  Form form;
  const char* hash;
  std::string content;
};

// GoogleTest finds this function by argument lookup when it describes a parameter. It prints the
// size and not the content, which can be 200000 bytes or unprintable.
void PrintTo(const FormCase& c, std::ostream* out) {
  *out << formName(c.form) << ", " << c.hash << ", " << c.content.size() << " bytes";
}

class CmsFormTest : public ::testing::TestWithParam<FormCase> {};

// All checks look at the DER of a single signing. The field checks run before the byte comparison,
// so a mismatch is first reported by the field that differs and not just as two unequal buffers.
TEST_P(CmsFormTest, VerifiesWithOpensslAndMatchesItsOwnSignedData) {
  const FormCase& c = GetParam();
  KeyFileRepository repository = personRepository();
  const Bytes der = produce(c.form, repository, c.hash, c.content);
  const bool attached = c.form == Form::StreamAttached || c.form == Form::MemoryAttached;

  // The peer accepts the signature (over the content for the digest form).
  TempDir dir;
  writeFile(dir.file("sig.der"), textOf(der));
  writeFile(dir.file("content"), c.content);
  std::string output;
  // The -noverify option skips only the check of the signer's certificate chain; the signature and
  // the message digest are still verified. A detached signature needs the content from outside.
  // For the digest form this also proves that the given digest was used as it was and not hashed
  // again.
  ASSERT_EQ(
      shell("openssl cms -verify -binary -inform DER -noverify -in " + dir.file("sig.der") +
                (attached ? "" : " -content " + dir.file("content")) + " -out " + dir.file("out"),
            &output),
      0)
      << output;
  EXPECT_EQ(readFile(dir.file("out")), c.content);

  // Field by field.
  CmsPtr cms = parse(der);
  ASSERT_TRUE(cms);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_eContentType(cms.get())), NID_pkcs7_data);
  // The result is the address of the content pointer. The outer pointer is null on an error, while
  // a null inner pointer is what marks a detached signature.
  ASN1_OCTET_STRING** eContent = CMS_get0_content(cms.get());
  ASSERT_NE(eContent, nullptr);
  if (attached) {
    ASSERT_NE(*eContent, nullptr) << "no eContent in an attached signature";
    // The length is passed explicitly, since the content may contain zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*eContent)),
                          ASN1_STRING_length(*eContent)),
              c.content);
  } else {
    EXPECT_EQ(*eContent, nullptr) << "eContent in a detached signature";
  }
  STACK_OF(X509)* certificates = CMS_get1_certs(cms.get());
  ASSERT_EQ(sk_X509_num(certificates), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(certificates, 0), person().getX509()), 0);
  // CMS_get1_certs returns a new stack with its own reference to each certificate, so both the
  // stack and the references are released here.
  sk_X509_pop_free(certificates, X509_free);

  CMS_SignerInfo* si = onlySigner(cms.get());
  ASSERT_NE(si, nullptr);
  EXPECT_EQ(CMS_SignerInfo_cert_cmp(si, person().getX509()), 0)
      << "signer not identified by issuer and serial";
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  ASSERT_EQ(CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial), 1);
  // A signer is identified either by issuer and serial or by a key identifier. A null key
  // identifier shows that the first way was used.
  EXPECT_EQ(keyId, nullptr);
  X509_ALGOR* digestAlgorithm = nullptr;
  X509_ALGOR* signatureAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, &signatureAlgorithm);
  const ASN1_OBJECT* oid = nullptr;
  int parameterType = 0;
  X509_ALGOR_get0(&oid, &parameterType, nullptr, signatureAlgorithm);
  // The algorithm is plain rsaEncryption with an explicit NULL parameter, not a combined one such
  // as sha256WithRSAEncryption. The hash is named only in the digest algorithm.
  EXPECT_EQ(OBJ_obj2nid(oid), NID_rsaEncryption);
  EXPECT_EQ(parameterType, V_ASN1_NULL);
  X509_ALGOR_get0(&oid, nullptr, nullptr, digestAlgorithm);
  EXPECT_EQ(OBJ_obj2nid(oid), EVP_MD_get_type(EVP_get_digestbyname(c.hash)));

  // The exact count catches an extra attribute that the three lookups below would not notice.
  EXPECT_EQ(CMS_signed_get_attr_count(si), 3);
  const ASN1_TYPE* contentType = signedAttribute(si, NID_pkcs9_contentType);
  ASSERT_NE(contentType, nullptr);
  ASSERT_EQ(contentType->type, V_ASN1_OBJECT);
  EXPECT_EQ(OBJ_obj2nid(contentType->value.object), NID_pkcs7_data);
  const ASN1_TYPE* messageDigest = signedAttribute(si, NID_pkcs9_messageDigest);
  ASSERT_NE(messageDigest, nullptr);
  ASSERT_EQ(messageDigest->type, V_ASN1_OCTET_STRING);
  const ASN1_OCTET_STRING* md = messageDigest->value.octet_string;
  // The expected value is always the digest of the content, also for the digest form, where the
  // builder never sees the content.
  EXPECT_EQ(Bytes(ASN1_STRING_get0_data(md), ASN1_STRING_get0_data(md) + ASN1_STRING_length(md)),
            digestOf(c.content, c.hash));
  const ASN1_TYPE* signingTime = signedAttribute(si, NID_pkcs9_signingTime);
  ASSERT_NE(signingTime, nullptr);
  // CMS requires UTCTime for dates up to the end of 2049 and GeneralizedTime after that.
  EXPECT_EQ(signingTime->type, V_ASN1_UTCTIME);
  int days = 0, seconds = 0;
  // A null start time means now. The difference is split into days and seconds, so both have to be
  // checked: a time ten minutes off gives 0 days and 600 seconds and fails on the second check.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, signingTime->value.utctime), 1);
  EXPECT_EQ(days, 0);
  EXPECT_LE(std::abs(seconds), 300);

  // The repository signed the universal SET of the attributes, with the hash asked for.
  ASSERT_EQ(repository.signCalls->size(), 1u);
  // 0x31 is the DER tag of a SET. Inside the SignerInfo the same attributes carry the implicit tag
  // 0xA0, but the signature is defined over the SET encoding, so signing the bytes as embedded
  // would not verify.
  EXPECT_EQ(repository.signCalls->front().data.at(0), 0x31);
  EXPECT_EQ(repository.signCalls->front().digestName, c.hash);

  // Byte for byte what openssl makes, but for the time and the signature.
  EXPECT_EQ(der, opensslReference(dir, der, c.content, attached, c.hash));
}

// Gives 768 bytes, the 256 values three times over. They include zero, CR and LF, so a text
// conversion or a stop at the first zero byte would show.
std::string everyByte() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

// The empty contents are attached forms on purpose: the eContent must then be present with length
// 0, and not be missing as in a detached signature.
INSTANTIATE_TEST_SUITE_P(Forms, CmsFormTest,
                         ::testing::Values(FormCase{Form::StreamAttached, "SHA256", "abc"},
                                           FormCase{Form::StreamAttached, "SHA1", everyByte()},
                                           FormCase{Form::StreamAttached, "SHA256", ""},
                                           FormCase{Form::StreamAttached, "SHA256",
                                                    std::string(200000, 'x')},
                                           FormCase{Form::StreamDetached, "SHA256", everyByte()},
                                           FormCase{Form::StreamDetached, "SHA1", "abc"},
                                           FormCase{Form::MemoryAttached, "SHA256", everyByte()},
                                           FormCase{Form::MemoryAttached, "SHA1", ""},
                                           FormCase{Form::MemoryDetached, "SHA256", "abc"},
                                           FormCase{Form::BufferContent, "SHA256", "abc"},
                                           FormCase{Form::BufferContent, "SHA1", everyByte()},
                                           FormCase{Form::BufferDigest, "SHA256", "abc"},
                                           FormCase{Form::BufferDigest, "SHA1", everyByte()}),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and needs them to be unique. The index provides the uniqueness, so
                           // the first case becomes 0_stream_attached_SHA256.
                           std::string name = std::to_string(info.index) + "_" +
                                              formName(info.param.form) + "_" + info.param.hash;
                           for (char& ch : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Failures leave the output as it was and say why.
TEST(CmsFailureTest, EachFailureNamesItsCauseAndWritesNothing) {
  // The mode is used by the stream cases only. The data is content for the stream and
  // BufferContent cases, and a digest for BufferDigest.
  struct Case {
    const char* name;
    Form form;
    int mode;
    std::string hash;
    Bytes data;
    const char* message;
  };
  // The digest cases differ from valid input in length alone: 20 bytes are given where SHA256
  // needs 32, 32 where SHA1 needs 20, and none at all.
  const Case cases[] = {
      {"mode 2", Form::StreamAttached, 2, "SHA256", bytesOf("abc"),
       "Error at signing: cmsSignatureMode está com valor inválido"},
      {"mode -1", Form::StreamAttached, -1, "SHA256", bytesOf("abc"),
       "Error at signing: cmsSignatureMode está com valor inválido"},
      {"unknown digest, stream", Form::StreamAttached, 0, "SHA-999", bytesOf("abc"),
       "Error at signing: CMS: DigestName inválido"},
      {"empty digest name", Form::BufferContent, 0, "", bytesOf("abc"),
       "Error at signing: CMS: DigestName inválido"},
      {"SHA-1 digest for SHA256", Form::BufferDigest, 0, "SHA256", Bytes(20, 7),
       "Error at signing: CMS: Tamanho do hash não corresponde ao DigestName"},
      {"SHA-256 digest for SHA1", Form::BufferDigest, 0, "SHA1", Bytes(32, 7),
       "Error at signing: CMS: Tamanho do hash não corresponde ao DigestName"},
      {"empty digest", Form::BufferDigest, 0, "SHA256", Bytes(),
       "Error at signing: CMS: Tamanho do hash não corresponde ao DigestName"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyFileRepository repository = personRepository();
    try {
      if (c.form == Form::StreamAttached) {
        std::istringstream input(textOf(c.data));
        std::ostringstream output;
        // The output is only in scope here, so the inner handler checks it and rethrows. The outer
        // handler then checks the type and text of the same exception.
        try {
          quori::signer::signCmsStream(repository, person(), c.hash, c.mode, input, output);
        } catch (...) {
          EXPECT_EQ(output.str(), "");
          throw;
        }
      } else {
        // Starting from a known text tells an untouched output from one that was cleared.
        Bytes output = bytesOf("kept");
        try {
          quori::signer::signCmsBuffer(repository, person(), c.hash, c.data, output,
                                       c.form == Form::BufferContent);
        } catch (...) {
          EXPECT_EQ(textOf(output), "kept");
          throw;
        }
      }
      ADD_FAILURE() << "no failure";
    } catch (const SignatureException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The arguments must be refused before the key is used.
    EXPECT_TRUE(repository.signCalls->empty()) << "the repository was asked to sign";
  }
}

// A failure of the repository keeps its own type and text.
TEST(CmsFailureTest, RepositoryFailuresPassUnchanged) {
  // The builder cannot know this local type. Catching it by its own name proves that the exception
  // was neither wrapped nor replaced.
  struct TokenRemoved : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  KeyFileRepository repository = personRepository();
  repository.beforeSigning = [] { throw TokenRemoved("CKR_DEVICE_REMOVED (sign)"); };
  Bytes output = bytesOf("kept");
  try {
    quori::signer::signCmsBuffer(repository, person(), "SHA256", bytesOf("abc"), output, true);
    ADD_FAILURE() << "no failure";
  } catch (const TokenRemoved& e) {
    EXPECT_STREQ(e.what(), "CKR_DEVICE_REMOVED (sign)");
  }
  EXPECT_EQ(textOf(output), "kept");

  // A certificate whose key the repository does not hold.
  KeyFileRepository keyless({{pki::pem("person"), ""}});
  std::istringstream input("abc");
  std::ostringstream out;
  try {
    quori::signer::signCmsStream(keyless, person(), "SHA256", 0, input, out);
    ADD_FAILURE() << "no failure";
  } catch (const SignatureException& e) {
    // Unlike the exception above, this failure arrives as a SignatureException with the signing
    // prefix.
    EXPECT_STREQ(e.what(), "Error at signing: No Private Key found for this certificate");
  }
  // In an attached signature the content comes before the signature, so a builder that wrote while
  // reading would have left bytes here.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
