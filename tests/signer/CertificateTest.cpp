/*
 * Checks the reading, text forms and comparison of certificates and their names, plus fingerprints
 * and date formatting. The parameterised test runs once for each certificate of the test PKI and
 * compares the getters with the openssl command line, or with bytes cut straight out of the DER
 * file by tbsElement. The other tests use fixed values, names put together by makeName or
 * certificates built from a CertificateSpec. Helpers such as slashForm and firstLineAfter bring
 * the output of openssl into the form the getters return, so a change of either format has to be
 * followed there.
 */
#include "SignerTestSupport.h"
#include "signer/BaseException.h"
#include "signer/Certificate.h"
#include "signer/CertificateExtractionException.h"
#include "signer/DateTimeInterval.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <locale>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quori::signer;
using namespace quori::test;

// Every certificate of the test PKI.
const char* const kPkiCertificates[] = {
    "root",          "intermediate",   "issuing",           "person",         "company",
    "policy-vacant", "policy-unknown", "policy-none",       "dates-utctime",  "dates-generalized",
    "expired",       "no-cn",          "plain-self-signed", "self-signed-ee", "v1-root",
    "bmp-ca-a",      "bmp-ca-b",       "bmp-leaf",          "ec-ca",          "twin-ca",
    "cross-a",       "cross-b"};

// Returns the rest of the line behind the label, or "" when the label is missing. If no line break
// follows, the count comes from npos and is too large, and substr stops at the end of the text.
std::string firstLineAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return "";
  const auto begin = at + label.size();
  return text.substr(begin, text.find('\n', begin) - begin);
}

// One "short name=value" line for each entry, values as UTF-8 (BMPString
// values converted, as ours are).
const char* const kNameLines = "-nameopt sep_multiline,utf8,sname";

// The lines of kNameLines in the slash form: "/C=BR/O=...".
std::string slashForm(const std::string& output) {
  std::istringstream lines(output);
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    // openssl indents each entry by four blanks but not the "subject=" or "issuer=" heading, so
    // the test for blanks drops the heading. "    C=BR" and "    O=Org" become "/C=BR/O=Org".
    if (line.rfind("    ", 0) == 0) text += "/" + line.substr(4);
  }
  return text;
}

// The bytes of the TBS element number index (0 version, 1 serial, ... 5 subject).
Bytes tbsElement(const std::string& name, int index, bool contentOnly) {
  const auto lines = asn1Parse("-inform DER -in " + pki::der(name));
  const std::string der = readFile(pki::der(name));
  int seen = 0;
  // The version is optional and missing in v1 certificates. The first two lines are the
  // certificate and its TBS part, so the third is the first TBS element, and its tag tells whether
  // a version is there.
  const bool hasVersion = lines.size() > 2 && lines[2].type.rfind("cont [ 0 ]", 0) == 0;
  for (const auto& line : lines) {
    // Parts of the outer signature algorithm also have depth 2, but they come after the TBS
    // elements, so they do not disturb the low indexes asked for here.
    if (line.depth != 2) continue;
    // Keeps the numbering the same for all versions: without a version the first element seen is
    // the serial number, and 0 + 1 gives its index 1.
    const int position = hasVersion ? seen : seen + 1;
    ++seen;
    if (position != index) continue;
    // With contentOnly the tag and length bytes are skipped; otherwise the slice is the complete
    // encoding of the element.
    const long start = contentOnly ? line.offset + line.headerLength : line.offset;
    const long length = contentOnly ? line.length : line.headerLength + line.length;
    return Bytes(der.begin() + start, der.begin() + start + length);
  }
  throw std::runtime_error("no element " + std::to_string(index) + " in " + name);
}

TEST(CertificateTest, ReadsEveryEncodingOfTheTestPki) {
  for (const char* name : kPkiCertificates) {
    const std::string der = readFile(pki::der(name));
    const Certificate fromPem(readFile(pki::pem(name)));
    const Certificate fromDerText(der);
    const Certificate fromBase64(readFile(pki::base64(name)));
    const Certificate fromBytes(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    // fromPem is not in this list because it is compared below by its PEM text, which must come
    // back character for character.
    for (const Certificate* c : {&fromDerText, &fromBase64, &fromBytes}) {
      EXPECT_EQ(c->toDer(), Bytes(der.begin(), der.end())) << name;
    }
    EXPECT_EQ(fromPem.toPem(), readFile(pki::pem(name))) << name;
    // Base64 in lines: the line breaks are foreign characters to the decoder.
    try {
      Certificate wrapped(readFile(pki::base64Wrapped(name)));
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining certificates are still
      // tried.
      ADD_FAILURE() << "wrapped Base64 accepted for " << name;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set") << name;
    }
  }
}

TEST(CertificateTest, TakesTheFirstCertificateOfAPemText) {
  // Text before, between and after the blocks is passed over, and the block that comes first in
  // the text counts.
  const std::string text =
      "Anexo:\n" + readFile(pki::pem("company")) + "e mais\n" + readFile(pki::pem("person"));
  EXPECT_EQ(Certificate(text), pkiCertificate("company"));
}

TEST(CertificateTest, RefusesTextThatIsNoCertificate) {
  // Base64 alphabet only, but no DER certificate inside.
  try {
    // "abcd" decodes without error to three bytes, so the refusal comes from the step after the
    // decoding, and its message quotes the input.
    Certificate certificate("abcd");
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Base64 passado [abcd] n\xEF\xBF\xBDo \xEF\xBF\xBD v\xEF\xBF\xBDlido");
  }
  EXPECT_THROW(Certificate("nada de certificado"), std::invalid_argument);
  EXPECT_THROW(Certificate(""), std::invalid_argument);
  const std::string der = readFile(pki::der("person"));
  const unsigned char truncated[] = {0x30, 0x82, 0x01};
  // Raw bytes are refused with another exception type than text, so callers of the two
  // constructors have to catch different things.
  EXPECT_THROW(Certificate(truncated, sizeof truncated), CertificateExtractionException);
  // The pointer is to a good certificate here; the length of 0 alone must lead to the refusal.
  EXPECT_THROW(Certificate(reinterpret_cast<const unsigned char*>(der.data()), 0),
               CertificateExtractionException);
}

// Holds no state of its own; it exists so that each certificate becomes a separate test with its
// own name.
class CertificateOracleTest : public testing::TestWithParam<const char*> {};

TEST_P(CertificateOracleTest, TextFormsAgreeWithOpenssl) {
  const char* name = GetParam();
  {
    const Certificate c = pkiCertificate(name);
    const std::string x509 = "openssl x509 -noout -in " + pki::pem(name);

    const std::string fingerprint =
        firstLineAfter(oracle(x509 + " -fingerprint -sha1"), "Fingerprint=");
    EXPECT_EQ(c.getFingerprint(), normalizeFingerprint(fingerprint));
    // A SHA-1 value has 20 bytes: 40 hex digits and 19 blanks between the pairs make 59
    // characters.
    EXPECT_EQ(c.getFingerprint().size(), 59u);

    // Taken from the file itself and without tag and length, so a leading zero byte of the integer
    // is part of the expected text.
    const Bytes serial = tbsElement(name, 1, true);
    EXPECT_EQ(c.getSerialNumber(), hexPairs(serial.data(), serial.size()));

    EXPECT_EQ(c.getSubject().toString(), slashForm(oracle(x509 + " -subject " + kNameLines)));
    EXPECT_EQ(c.getIssuer().toString(), slashForm(oracle(x509 + " -issuer " + kNameLines)));
    // Counting from the version as 0, the subject is element 5 and the issuer element 3. Both are
    // compared with their complete encoding, tag and length included.
    EXPECT_EQ(c.getSubjectDer(), tbsElement(name, 5, false));
    EXPECT_EQ(c.getIssuer().getDer(), tbsElement(name, 3, false));

    // The first subjectAltName e-mail, else the first subject e-mail.
    std::string sanText;
    // The result of the command is ignored on purpose: many certificates have no such extension,
    // and then the text simply has no "email:" for the search to find.
    shell(x509 + " -ext subjectAltName", &sanText);
    std::smatch sanEmail;
    const bool hasSanEmail = std::regex_search(sanText, sanEmail, std::regex(R"(email:([^,\s]+))"));
    const std::string emails = oracle(x509 + " -email");
    const std::string expectedEmail =
        hasSanEmail ? sanEmail[1].str() : emails.substr(0, emails.find('\n'));
    EXPECT_EQ(c.getEmail(), expectedEmail);

    const std::string dates = oracle(x509 + " -dates -dateopt iso_8601");
    const DateTimeInterval validity = c.getValidity();
    // openssl ends the ISO form with "Z" for UTC, which the pattern does not write, so it is added
    // here.
    EXPECT_EQ(validity.formatBegin("%Y-%m-%d %H:%M:%S") + "Z", firstLineAfter(dates, "notBefore="));
    EXPECT_EQ(validity.formatEnd("%Y-%m-%d %H:%M:%S") + "Z", firstLineAfter(dates, "notAfter="));
  }
}

INSTANTIATE_TEST_SUITE_P(TestPki, CertificateOracleTest, testing::ValuesIn(kPkiCertificates),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names. Two certificates that differ only in "-" and "_" would get the
                           // same name.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(CertificateTest, SerialNumbersAreTheirContentBytes) {
  EXPECT_EQ(pkiCertificate("person").getSerialNumber(), "00 e1");
  EXPECT_EQ(pkiCertificate("company").getSerialNumber(),
            "7a 1b 2c 3d 4e 5f 60 71 82 93 a4 b5 c6 d7 e8 f9 01 23 45 67");
  // The bytes are the shortest two's complement form. 225 is 0xe1 and 128 is 0x80; both have the
  // top bit set and need a zero byte in front to stay positive. -1 fits in ff, while -129 needs
  // two bytes, ff 7f.
  const std::pair<long, const char*> cases[] = {{5, "05"},      {0, "00"},      {225, "00 e1"},
                                                {128, "00 80"}, {256, "01 00"}, {-1, "ff"},
                                                {-129, "ff 7f"}};
  for (const auto& [value, text] : cases) {
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, value);
    EXPECT_EQ(serialNumberToText(serial), text) << value;
    ASN1_INTEGER_free(serial);
  }
}

TEST(CertificateTest, EqualityFollowsTheFingerprint) {
  const std::string der = readFile(pki::der("person"));
  const Certificate a(der);
  const Certificate b(readFile(pki::pem("person")));
  const Certificate copy = a;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == copy);
  EXPECT_FALSE(a == pkiCertificate("company"));
  // Same key and issuer, another certificate.
  EXPECT_FALSE(pkiCertificate("policy-none") == pkiCertificate("policy-vacant"));
  // A copy of the library's object is independent of it.
  X509* object = X509_dup(a.getX509());
  const Certificate fromObject(object);
  // Freed before the comparison, so fromObject must not depend on the caller's reference.
  X509_free(object);
  EXPECT_EQ(fromObject, a);
}

TEST(CertificateTest, NormalisesFingerprints) {
  const Certificate person = pkiCertificate("person");
  const std::string fingerprint = person.getFingerprint();
  std::string upperWithColons;
  std::string compact;
  for (char c : fingerprint) {
    if (c == ' ') {
      upperWithColons += ':';
    } else {
      // toupper is undefined for negative values, so the character goes through unsigned char
      // first.
      upperWithColons += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      compact += c;
    }
  }
  EXPECT_EQ(normalizeFingerprint(upperWithColons), fingerprint);
  EXPECT_EQ(normalizeFingerprint(compact), fingerprint);
  EXPECT_EQ(normalizeFingerprint(fingerprint), fingerprint);
  EXPECT_EQ(normalizeFingerprint("AB:cd ef"), "ab cd ef");
  EXPECT_EQ(normalizeFingerprint(""), "");

  const Bytes bytes = fingerprintToBytes(fingerprint);
  EXPECT_EQ(hexPairs(bytes.data(), bytes.size()), fingerprint);
  // Pieces are read as hex numbers of one or more digits, and only the low eight bits are kept:
  // 1ff is 511, which leaves 0xff. The text has exactly 20 pieces, the length of a fingerprint.
  EXPECT_EQ(fingerprintToBytes("1ff 2 3 4 5 6 7 8 9 a b c d e f 10 11 12 13 14").front(), 0xff);
  // Three well-formed bytes are refused because a fingerprint needs 20.
  EXPECT_THROW(fingerprintToBytes("ab cd ef"), std::invalid_argument);
  EXPECT_THROW(fingerprintToBytes("zz"), std::invalid_argument);
}

// Position -1 with set 0 appends each entry as a component of its own, so the name keeps the order
// of the list. The caller owns the result; the tests pass it as a temporary that is gone after the
// statement, so DistinguishedName may not keep the pointer.
quori::X509NamePtr makeName(const std::vector<std::pair<std::string, std::string>>& entries) {
  quori::X509NamePtr name(X509_NAME_new());
  for (const auto& [field, value] : entries) {
    X509_NAME_add_entry_by_txt(name.get(), field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
  }
  return name;
}

TEST(DistinguishedNameTest, KeepsEntriesInOrderWithDottedTypes) {
  const DistinguishedName subject = pkiCertificate("person").getSubject();
  const std::vector<DistinguishedName::Entry> expected = {
      {"2.5.4.6", "BR"},
      {"2.5.4.10", "ICP-Brasil"},
      {"2.5.4.8", "SP"},
      {"2.5.4.7", "S\xC3\xA3o Paulo"},
      {"2.5.4.11", "Quori Test Pessoa F\xC3\xADsica A1"},
      {"2.5.4.3", "FULANO DE TAL:12345678909"},
      {"1.2.840.113549.1.9.1", "fulano.titular@example.com"}};
  // Types are kept as numbers and values as UTF-8; the short names appear only in toString().
  EXPECT_EQ(subject.getEntries(), expected);
  std::ostringstream out;
  out << subject;
  EXPECT_EQ(out.str(), subject.toString());

  // A type the library has no name for is shown by its number.
  const DistinguishedName unknown(makeName({{"1.3.6.1.4.1.55555.7", "valor"}, {"CN", "x"}}).get());
  // Known types are written with their short name, here CN.
  EXPECT_EQ(unknown.toString(), "/1.3.6.1.4.1.55555.7=valor/CN=x");
  EXPECT_EQ(DistinguishedName().toString(), "");
}

TEST(DistinguishedNameTest, BmpStringNamesReadAsTextAndMatchOnlyThemselves) {
  const Certificate caA = pkiCertificate("bmp-ca-a");
  const Certificate caB = pkiCertificate("bmp-ca-b");
  const Certificate leaf = pkiCertificate("bmp-leaf");
  EXPECT_EQ(caA.getSubject().toString(), "/O=Quori BMP/CN=BMP CA A");
  EXPECT_EQ(leaf.getCommonName(), "BMP Leaf");
  EXPECT_TRUE(leaf.getIssuer() == caA.getSubject());
  // The unequal pairs guard against a comparison that treats all BMPString values alike, which
  // would let a leaf match the wrong CA.
  EXPECT_FALSE(leaf.getIssuer() == caB.getSubject());
  EXPECT_FALSE(caA.getSubject() == caB.getSubject());
  EXPECT_FALSE(leaf.getSubject() == caA.getSubject());
}

TEST(DistinguishedNameTest, ComparesAsNames) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> left;
    std::vector<std::pair<std::string, std::string>> right;
    bool equal;
  } cases[] = {
      {{{"C", "BR"}, {"CN", "Quori"}}, {{"C", "BR"}, {"CN", "Quori"}}, true},
      {{{"C", "BR"}, {"CN", "Quori"}}, {{"C", "br"}, {"CN", "  quori "}}, true},  // case and blanks
      {{{"C", "BR"}, {"CN", "Quori"}}, {{"CN", "Quori"}, {"C", "BR"}}, false},    // order counts
      {{{"CN", "A"}, {"CN", "A"}}, {{"CN", "A"}, {"CN", "B"}}, false},
      {{{"CN", "A"}, {"CN", "B"}}, {{"CN", "A"}, {"CN", "A"}}, false},
      {{{"CN", "A"}}, {{"CN", "A"}, {"O", "B"}}, false},
      {{{"CN", "A"}}, {{"O", "A"}}, false},
      {{}, {}, true},
  };
  for (const auto& c : cases) {
    const DistinguishedName left(makeName(c.left).get());
    const DistinguishedName right(makeName(c.right).get());
    EXPECT_EQ(left == right, c.equal) << left << " vs " << right;
    // Checked in both directions because a comparison that only walks the entries of one side
    // would accept {CN=A} against {CN=A, O=B}, or {A, A} against {A, B}, in one of them.
    EXPECT_EQ(right == left, c.equal) << right << " vs " << left;
    EXPECT_EQ(left != right, !c.equal);
  }
  // The same text as UTF8String and as BMPString is the same name.
  const DistinguishedName utf8(makeName({{"O", "Quori BMP"}, {"CN", "BMP CA A"}}).get());
  EXPECT_TRUE(utf8 == pkiCertificate("bmp-ca-a").getSubject());
  EXPECT_FALSE(utf8 == pkiCertificate("bmp-ca-b").getSubject());
}

TEST(CertificateTest, DisplayNamePrefersCommonNameThenUnitThenOrganisation) {
  // Only common name, unit and organisation are considered; a subject with nothing but a country
  // gives an empty text.
  const struct {
    std::vector<std::pair<std::string, std::string>> entries;
    const char* expected;
  } cases[] = {
      {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Name"}}, "Name"},
      {{{"O", "Org"}, {"OU", "Unit"}}, "Unit"},
      {{{"O", "Org"}}, "Org"},
      {{{"C", "BR"}}, ""},
      {{{"CN", "First"}, {"CN", "Last"}}, "Last"},  // the last of a kind wins
      {{{"CN", ""}, {"OU", "Unit"}}, "Unit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Certificate::getDisplayName(DistinguishedName(makeName(c.entries).get())),
              c.expected);
  }
  EXPECT_EQ(Certificate::getDisplayName(pkiCertificate("no-cn").getSubject()), "Sem Nome Comum");
}

TEST(CertificateTest, CommonNameAndPublicKey) {
  EXPECT_EQ(pkiCertificate("person").getCommonName(), "FULANO DE TAL:12345678909");
  try {
    pkiCertificate("no-cn").getCommonName();
    FAIL() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_STREQ(e.what(), "Name Entry Not Found");
  }

  const RsaPublicKeyParts key = pkiCertificate("company").getPublicKey();
  // The expected parts come from the key file that belongs to the certificate, so this also shows
  // that the two match.
  EXPECT_EQ(key, getRsaPublicKeyParts(pkiKey("company").get()));
  // The key identifier is not filled when the key is read from a certificate.
  EXPECT_TRUE(key.keyId.empty());
  try {
    pkiCertificate("ec-ca").getPublicKey();
    FAIL() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_STREQ(e.what(), "Cannot get RSA key from private key");
  }
}

TEST(CertificateTest, EmailPrefersTheSubjectAltName) {
  EXPECT_EQ(pkiCertificate("person").getEmail(), "fulano@example.com");
  EXPECT_EQ(pkiCertificate("company").getEmail(), "contato@empresa.example");
  EXPECT_EQ(pkiCertificate("root").getEmail(), "");
  CertificateSpec spec;
  spec.subject = {{"CN", "x"}, {"emailAddress", "sujeito@example.com"}};
  spec.withSubjectAltName = true;  // a subjectAltName without e-mail: the subject's e-mail
  EXPECT_EQ(buildCertificate(spec).getEmail(), "sujeito@example.com");
  // The subject still has its own address from above, so this shows both rules: the subjectAltName
  // goes first, and within it the first address.
  spec.emails = {"primeiro@example.com", "segundo@example.com"};
  EXPECT_EQ(buildCertificate(spec).getEmail(), "primeiro@example.com");
}

}  // namespace

// Dates are written as the date-time library's facet writes them, for every
// pattern and value, special ones included.
TEST(DateTimeTest, WritesWhatTheLibrarysFacetWrites) {
  using boost::posix_time::ptime;
  using boost::posix_time::time_from_string;
  const ptime times[] = {
      time_from_string("2024-02-29 00:00:00"),   time_from_string("1999-12-31 23:59:59"),
      time_from_string("1400-01-01 01:02:03"),   time_from_string("9999-12-31 12:00:09"),
      ptime(boost::posix_time::not_a_date_time), ptime(boost::posix_time::pos_infin),
      ptime(boost::posix_time::neg_infin)};
  // Besides ordinary patterns this has the awkward ones: an empty pattern, an escaped percent sign
  // and a single percent sign at the end.
  const char* const formats[] = {"%d/%m/%Y %H:%M:%S", "%d/%m/%Y", "%Y-%m-%d %H:%M:%S",
                                 "%Y%m%d%H%M%SZ",     "",         "%b %d %Y",
                                 "100%% %Y",          "%Y %"};
  for (const ptime& time : times) {
    for (const char* format : formats) {
      std::ostringstream facet;
      // The locale takes ownership of the facet, so there is no delete. The classic locale keeps
      // month names for %b independent of the machine's settings.
      facet.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet(format)));
      facet << time;
      EXPECT_EQ(formatDateTime(time, format), facet.str())
          << boost::posix_time::to_simple_string(time) << " as " << format;
    }
  }
}
