/*
 * Checks what is read out of a certificate beyond its basic fields: holder data, policies, key
 * usage, validity and names. One group of tests loads certificates of the test PKI and compares
 * them with fixed values or with what the openssl command line reads in the same file. The other
 * group describes a certificate in a CertificateSpec, builds it and looks at a single getter or at
 * parseIcpHolder. For the holder data the order of the otherName entries matters, because a later
 * entry can overwrite fields or replace the whole holder.
 */
#include "SignerTestSupport.h"
#include "signer/BaseException.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "support/TestPki.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace quori::signer;
using namespace quori::test;
using Person = CertificateDetail::PersonDescription;
using Company = CertificateDetail::CompanyDescription;

// The otherName values of a PKI certificate's subjectAltName, by identifier,
// as "openssl asn1parse" reads them.
std::map<std::string, std::string> otherNamesByOpenssl(const std::string& name) {
  // Two passes are needed: the first listing shows the extension only as an opaque OCTET STRING,
  // and the second has openssl parse the content of that string as a structure of its own.
  const auto lines = asn1Parse("-in " + pki::pem(name));
  long sanOffset = -1;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // The element right after the extension's identifier is taken as its value. This relies on the
    // extension not being marked critical, as that flag would stand between the two.
    if (lines[i].value == "X509v3 Subject Alternative Name") sanOffset = lines[i + 1].offset;
  }
  // Offsets start at 0, so -1 marks "not found". The empty map then fails the size assertions of
  // the callers.
  if (sanOffset < 0) return {};
  const auto san = asn1Parse("-in " + pki::pem(name) + " -strparse " + std::to_string(sanOffset));
  std::map<std::string, std::string> values;
  // Written as i + 2 < size rather than i < size - 2, which would wrap around for a listing with
  // fewer than two lines.
  for (std::size_t i = 0; i + 2 < san.size(); ++i) {
    // In an otherName the identifier is followed by the explicit context tag and then by the
    // value, hence the step of two. An identifier that occurs twice keeps its last value.
    if (san[i].type == "OBJECT") values[san[i].value] = san[i + 2].value;
  }
  return values;
}

TEST(CertificateDetailTest, PersonHolderDataMatchesTheEncodedValues) {
  const auto values = otherNamesByOpenssl("person");
  // The sizes are asserted before anything is cut: at() throws on a missing identifier and
  // substr() on a start beyond the end, which would hide the real cause.
  ASSERT_EQ(values.size(), 3u);
  const std::string id = values.at("2.16.76.1.3.1");
  const std::string voter = values.at("2.16.76.1.3.5");
  // 51 is the sum of the field widths cut below: 8 + 11 + 11 + 15 + 6.
  ASSERT_EQ(id.size(), 51u);
  // 41 = 12 + 3 + 4 + 22, again the widths cut below.
  ASSERT_EQ(voter.size(), 41u);

  const auto detail = pkiCertificate("person").getDetail();
  ASSERT_EQ(detail->holderKind, CertificateDetail::PERSON_HOLDER);
  const Person* person = detail->person();
  ASSERT_NE(person, nullptr);
  EXPECT_EQ(detail->company(), nullptr);
  EXPECT_EQ(person->birthDate, id.substr(0, 8));
  EXPECT_EQ(person->cpf, id.substr(8, 11));
  EXPECT_EQ(person->nis, id.substr(19, 11));
  EXPECT_EQ(person->rg, id.substr(30, 15));
  EXPECT_EQ(person->rgIssuer, id.substr(45, 6));
  EXPECT_EQ(person->cei, values.at("2.16.76.1.3.6"));
  EXPECT_EQ(person->voterId, voter.substr(0, 12));
  EXPECT_EQ(person->voterZone, voter.substr(12, 3));
  EXPECT_EQ(person->voterSection, voter.substr(15, 4));
  EXPECT_EQ(person->voterCity, voter.substr(19, 22));
  // The checks above take both sides from the same certificate. These literals pin the content
  // itself, so a changed test certificate is noticed too.
  EXPECT_EQ(person->cpf, "12345678909");
  EXPECT_EQ(person->voterCity, "SAO JOSE DOS CAMPOS SP");

  EXPECT_EQ(detail->subjectName, "FULANO DE TAL:12345678909");
  EXPECT_EQ(detail->issuerName, "Quori Test Issuing CA");
  EXPECT_EQ(detail->email, "fulano@example.com");
  // The value is 0xe1, whose top bit is set, so the DER integer carries a leading zero byte, and
  // the text shows it.
  EXPECT_EQ(detail->serialNumber, "00 e1");
  EXPECT_EQ(detail->fingerprint, pkiCertificate("person").getFingerprint());
  // Key usage bits and extended purposes end up in one list, the bits first.
  EXPECT_EQ(detail->keyUsage,
            (std::vector<std::string>{"Digital Signature", "Non-Repudiation", "Key Encipherment",
                                      "TLS Web Client Authentication", "E-mail Protection"}));
  EXPECT_EQ(detail->policyDescriptions,
            std::vector<std::wstring>{L"Política de Certificado Digital para Certificado de "
                                      L"Assinatura Digital Tipo A1 - SERASA CD"});
  EXPECT_EQ(detail->validity.formatBegin("%d/%m/%Y"), "01/01/2024");
}

TEST(CertificateDetailTest, CompanyHolderDataMatchesTheEncodedValues) {
  const auto values = otherNamesByOpenssl("company");
  ASSERT_EQ(values.size(), 4u);
  const std::string responsible = values.at("2.16.76.1.3.4");
  // The responsible person's entry has the same 51-character layout as the holder entry of a
  // person certificate, so the offsets below are the same.
  ASSERT_EQ(responsible.size(), 51u);

  const auto detail = pkiCertificate("company").getDetail();
  ASSERT_EQ(detail->holderKind, CertificateDetail::COMPANY_HOLDER);
  const Company* company = detail->company();
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(detail->person(), nullptr);
  EXPECT_EQ(company->responsibleBirthDate, responsible.substr(0, 8));
  EXPECT_EQ(company->responsibleCpf, responsible.substr(8, 11));
  EXPECT_EQ(company->responsibleNis, responsible.substr(19, 11));
  EXPECT_EQ(company->responsibleRg, responsible.substr(30, 15));
  EXPECT_EQ(company->responsibleRgIssuer, responsible.substr(45, 6));
  EXPECT_EQ(company->responsibleName, values.at("2.16.76.1.3.2"));
  EXPECT_EQ(company->cnpj, values.at("2.16.76.1.3.3"));
  EXPECT_EQ(company->cei, values.at("2.16.76.1.3.7"));
  EXPECT_EQ(company->cnpj, "11222333000181");
  EXPECT_EQ(detail->subjectName, "EMPRESA TESTE LTDA:11222333000181");
  EXPECT_EQ(detail->email, "contato@empresa.example");
  EXPECT_EQ(pkiCertificate("company").getIcpType(), 3);
}

TEST(CertificateDetailTest, ValidityFollowsTheTwoDigitYearRule) {
  // UTCTime has two year digits: 50 to 99 mean 19xx and 00 to 49 mean 20xx. The first row holds
  // the earliest and latest moments that form can express, the second lies one second outside at
  // each end and needs the four-digit GeneralizedTime.
  const struct {
    const char* name;
    const char* begin;
    const char* end;
  } cases[] = {
      {"dates-utctime", "01/01/1950 00:00:00", "31/12/2049 23:59:59"},
      {"dates-generalized", "31/12/1949 23:59:59", "01/01/2050 00:00:00"},
      {"expired", "01/01/2001 00:00:00", "01/01/2002 00:00:00"},
  };
  for (const auto& c : cases) {
    const auto detail = pkiCertificate(c.name).getDetail();
    EXPECT_EQ(detail->validity.formatBegin("%d/%m/%Y %H:%M:%S"), c.begin) << c.name;
    EXPECT_EQ(detail->validity.formatEnd("%d/%m/%Y %H:%M:%S"), c.end) << c.name;
  }
  // A special value has no day or month to fill in, so the pattern is ignored and the name of the
  // value is written.
  EXPECT_EQ(
      formatDateTime(boost::posix_time::ptime(boost::posix_time::not_a_date_time), "%d/%m/%Y"),
      "not-a-date-time");
}

TEST(CertificateDetailTest, FreshDetailIsEmpty) {
  // The clock has whole seconds and may tick while the object is built, so the begin is checked
  // against a range instead of one value.
  const auto before = boost::posix_time::second_clock::local_time();
  const CertificateDetail detail;
  const auto after = boost::posix_time::second_clock::local_time();
  EXPECT_EQ(detail.holderKind, CertificateDetail::NO_HOLDER);
  EXPECT_EQ(detail.holder, nullptr);
  EXPECT_TRUE(detail.keyUsage.empty());
  EXPECT_TRUE(detail.policyDescriptions.empty());
  EXPECT_TRUE(detail.validity.getBegin() >= before && detail.validity.getBegin() <= after);
  // A fresh interval has no length: both ends hold the same instant.
  EXPECT_EQ(detail.validity.getBegin(), detail.validity.getEnd());
}

TEST(CertificateDetailTest, DescribesPoliciesFromTheTable) {
  // Each row gives the identifiers in certificate order, their descriptions in the same order, and
  // the type. The type is the number after 2.16.76.1.2 when that is 1 to 4: 2.16.76.1.2.4.9 gives
  // 4 even though its description is "VAGO", while 2.16.76.1.2.9.1 and 2.16.76.1.2.201.2 give 0.
  const struct {
    const char* name;
    std::vector<std::string> oids;
    std::vector<std::wstring> descriptions;
    int icpType;
  } cases[] = {
      {"person",
       {"2.16.76.1.2.1.6"},
       {L"Política de Certificado Digital para Certificado de Assinatura Digital Tipo A1 - SERASA "
        L"CD"},
       1},
      {"policy-vacant", {"2.16.76.1.2.4.9"}, {L"VAGO"}, 4},
      {"policy-unknown",
       {"2.16.76.1.2.9.1", "X509v3 Any Policy"},
       {L"(2.16.76.1.2.9.1)", L"(X509v3 Any Policy)"},
       0},
      {"policy-none", {}, {}, 0},
      {"issuing", {"2.16.76.1.2.201.2"}, {L"PC da AC Quorivane na ICP-Brasil"}, 0},
  };
  for (const auto& c : cases) {
    const Certificate certificate = pkiCertificate(c.name);
    EXPECT_EQ(certificate.getPolicyOids(), c.oids) << c.name;
    const auto detail = certificate.getDetail();
    EXPECT_EQ(detail->policyDescriptions, c.descriptions) << c.name;
    // The type is read both from the certificate and from its detail, which have to agree.
    EXPECT_EQ(certificate.getIcpType(), c.icpType) << c.name;
    EXPECT_EQ(detail->icpType, c.icpType) << c.name;
    // openssl lists the same identifiers.
    std::string text;
    // Rebuilds the lines openssl would print, so that the comparison covers the order and number
    // of policies as well. Without policies both texts are empty.
    for (const auto& oid : c.oids) text += "Policy: " + oid + "\n";
    std::string listed;
    std::istringstream lines(
        oracle("openssl x509 -noout -ext certificatePolicies -in " + pki::pem(c.name)));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("Policy: ");
      // Cutting at the label drops the indentation, and lines without it, such as the heading, are
      // left out.
      if (at != std::string::npos) listed += line.substr(at) + "\n";
    }
    EXPECT_EQ(listed, text) << c.name;
  }
  EXPECT_EQ(getPolicyDescription("2.16.76.1.2.3.5"),
            L"Política de Certificado de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
            L"Quorivane Múltipla "
            L"na Infra-estrutura de Chaves Públicas Brasileira");
  // The lookup wants the whole identifier: this one is not in the table and comes back in
  // parentheses, while the equally short 2.16.76.1.2 below has an entry of its own.
  EXPECT_EQ(getPolicyDescription("2.16.76.1.3"), L"(2.16.76.1.3)");
  EXPECT_EQ(describePolicies({"2.16.76.1.2", "1.2.3"}),
            (std::vector<std::wstring>{L"PC", L"(1.2.3)"}));
}

TEST(CertificateDetailTest, IcpTypeComesFromTheFirstSignaturePolicy) {
  // The first policy with a signature type decides, not the lowest number: in the row of three,
  // 2.5.29.32.0 is passed over, 2.16.76.1.2.2.3 gives 2 and the later type 1 no longer counts. The
  // number has to be compared as a whole, since 2.16.76.1.2.10.1 begins with the digit 1 but gives
  // 0. Nothing needs to follow it, as 2.16.76.1.2.2 shows.
  const struct {
    const char* policies;
    int type;
  } cases[] = {
      {"2.16.76.1.2.1.6", 1},
      {"2.16.76.1.2.2", 2},
      {"2.16.76.1.2.3.26", 3},
      {"2.16.76.1.2.4.1", 4},
      {"2.5.29.32.0, 2.16.76.1.2.2.3, 2.16.76.1.2.1.1", 2},
      // Confidentiality, time-stamp and CA policies are no signature types,
      // though their text begins like one.
      {"2.16.76.1.2.101.1", 0},
      {"2.16.76.1.2.304.1", 0},
      {"2.16.76.1.2.201.2, 2.16.76.1.2.3.1", 3},
      {"2.16.76.1.2.10.1", 0},
      {"2.16.76.1.1.5", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    CertificateSpec spec;
    spec.policies = c.policies;
    EXPECT_EQ(buildCertificate(spec).getIcpType(), c.type) << c.policies;
  }
}

TEST(CertificateDetailTest, KeyUsageNamesFollowTheBitsThenThePurposes) {
  // Bits are named in the order of their position, not as the specification lists them: the third
  // row puts keyCertSign first, yet "Key Agreement" leads the result. Purposes keep the order they
  // were given in, and one the library has no name for appears as its number.
  const struct {
    const char* keyUsage;
    const char* extendedKeyUsage;
    std::vector<std::string> names;
  } cases[] = {
      {"digitalSignature, nonRepudiation",
       "clientAuth",
       {"Digital Signature", "Non-Repudiation", "TLS Web Client Authentication"}},
      {"keyEncipherment, dataEncipherment, keyAgreement, encipherOnly",
       "",
       {"Key Encipherment", "Data Encipherment", "Key Agreement", "Key Encipher Only"}},
      {"keyCertSign, cRLSign, keyAgreement, decipherOnly",
       "",
       {"Key Agreement", "Key Cert Sign", "Key CRL Sign", "Key Decipher Only"}},
      {"",
       "serverAuth, codeSigning, 1.3.6.1.4.1.55555.1",
       {"TLS Web Server Authentication", "Code Signing", "1.3.6.1.4.1.55555.1"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    CertificateSpec spec;
    spec.keyUsage = c.keyUsage;
    spec.extendedKeyUsage = c.extendedKeyUsage;
    EXPECT_EQ(buildCertificate(spec).getKeyUsageNames(), c.names)
        << c.keyUsage << " / " << c.extendedKeyUsage;
  }
}

// --- the holder-data parser over the field-length variants ---

OtherNameSpec octets(const char* oid, const std::string& value) {
  return {oid, V_ASN1_OCTET_STRING, value};
}
// Differs from octets() only in the ASN.1 string type. The holder parser reads both types, so the
// cases below mix them.
OtherNameSpec printable(const char* oid, const std::string& value) {
  return {oid, V_ASN1_PRINTABLESTRING, value};
}

// Each constant has exactly the width of its field: 8, 11, 11, 15 and 6 characters. A change of
// length would shift every field cut after it.
const std::string kBirth = "15031980";
const std::string kCpf = "12345678909";
const std::string kNis = "12345678901";
const std::string kRg = "000000123456789";
const std::string kRgIssuer = "SSP-SP";

// One certificate to build and the holder it must give. The names are encoded in the order listed,
// which is part of what is tested.
struct PersonCase {
  const char* what;
  std::vector<OtherNameSpec> names;
  Person expected;
};

// Fields left out default to empty, and expectPerson compares them too, so each case also states
// which fields must stay blank.
Person person(std::string birth, std::string cpf, std::string nis, std::string rg,
              std::string rgIssuer, std::string cei = "", std::string voterId = "",
              std::string zone = "", std::string section = "", std::string city = "") {
  Person p;
  p.birthDate = birth;
  p.cpf = cpf;
  p.nis = nis;
  p.rg = rg;
  p.rgIssuer = rgIssuer;
  p.cei = cei;
  p.voterId = voterId;
  p.voterZone = zone;
  p.voterSection = section;
  p.voterCity = city;
  return p;
}

// Compares field by field so that a failure names the field, while the trace adds the label of the
// case.
void expectPerson(const Person& actual, const Person& expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(actual.birthDate, expected.birthDate);
  EXPECT_EQ(actual.cpf, expected.cpf);
  EXPECT_EQ(actual.nis, expected.nis);
  EXPECT_EQ(actual.rg, expected.rg);
  EXPECT_EQ(actual.rgIssuer, expected.rgIssuer);
  EXPECT_EQ(actual.cei, expected.cei);
  EXPECT_EQ(actual.voterId, expected.voterId);
  EXPECT_EQ(actual.voterZone, expected.voterZone);
  EXPECT_EQ(actual.voterSection, expected.voterSection);
  EXPECT_EQ(actual.voterCity, expected.voterCity);
}

TEST(IcpHolderParserTest, CutsPersonFieldsByWidth) {
  const std::string full = kBirth + kCpf + kNis + kRg + kRgIssuer;
  const std::string thirty = kBirth + kCpf + kNis;
  const std::string city = "SAO JOSE DOS CAMPOS SP";
  // Fields are cut from left to right at fixed widths, and one that does not fit whole stays empty
  // without using up characters. Text beyond the last field is ignored, except for the CEI, which
  // takes its entire value. A repeated entry rewrites all of its fields: the second one in "a
  // field cut twice" has 19 characters, enough for birth date and CPF, and the NIS, RG and issuer
  // of the first become empty again.
  const PersonCase cases[] = {
      {"51 characters",
       {octets("2.16.76.1.3.1", full)},
       person(kBirth, kCpf, kNis, kRg, kRgIssuer)},
      {"as PrintableString",
       {printable("2.16.76.1.3.1", full)},
       person(kBirth, kCpf, kNis, kRg, kRgIssuer)},
      {"30 characters", {octets("2.16.76.1.3.1", thirty)}, person(kBirth, kCpf, kNis, "", "")},
      // RG does not fit in the 6 characters left, so the issuer is cut from them.
      {"36 characters",
       {octets("2.16.76.1.3.1", thirty + "SSP-RJ")},
       person(kBirth, kCpf, kNis, "", "SSP-RJ")},
      {"longer than 51",
       {octets("2.16.76.1.3.1", full + "XYZ")},
       person(kBirth, kCpf, kNis, kRg, kRgIssuer)},
      {"8 characters", {octets("2.16.76.1.3.1", kBirth)}, person(kBirth, "", "", "", "")},
      {"empty", {octets("2.16.76.1.3.1", "")}, person("", "", "", "", "")},
      {"voter 41 characters",
       {octets("2.16.76.1.3.5",
               "123456789012"
               "001"
               "0002" +
                   city)},
       person("", "", "", "", "", "", "123456789012", "001", "0002", city)},
      {"voter 15 characters",
       {octets("2.16.76.1.3.5",
               "123456789012"
               "001")},
       person("", "", "", "", "", "", "123456789012", "001", "", "")},
      {"voter 19 characters",
       {printable("2.16.76.1.3.5",
                  "123456789012"
                  "001"
                  "0002")},
       person("", "", "", "", "", "", "123456789012", "001", "0002", "")},
      {"CEI takes the rest",
       {octets("2.16.76.1.3.6", "123456789012 e mais")},
       person("", "", "", "", "", "123456789012 e mais")},
      {"three entries fill one holder",
       {octets("2.16.76.1.3.1", full), octets("2.16.76.1.3.6", "9"),
        printable("2.16.76.1.3.5", "111111111111222")},
       person(kBirth, kCpf, kNis, kRg, kRgIssuer, "9", "111111111111", "222", "", "")},
      {"a field cut twice keeps the later value",
       {octets("2.16.76.1.3.1", full), octets("2.16.76.1.3.1",
                                              "01012000"
                                              "98765432100")},
       person("01012000", "98765432100", "", "", "")},
      {"a UTF8String entry is skipped",
       {octets("2.16.76.1.3.1", full), {"2.16.76.1.3.6", V_ASN1_UTF8STRING, "skip"}},
       person(kBirth, kCpf, kNis, kRg, kRgIssuer)},
      {"a company before the person is dropped",
       {octets("2.16.76.1.3.3", "11222333000181"), octets("2.16.76.1.3.6", "7")},
       person("", "", "", "", "", "7")},
  };
  for (const auto& c : cases) {
    CertificateSpec spec;
    spec.otherNames = c.names;
    spec.emails = {"alguem@example.com"};  // other kinds of name do not disturb the parser
    const auto [kind, holder] = buildCertificate(spec).parseIcpHolder();
    // An ASSERT leaves the whole test, so the cases after a wrong kind are not run; the cast and
    // the comparison below would mean nothing then.
    ASSERT_EQ(kind, CertificateDetail::PERSON_HOLDER) << c.what;
    // The pointer belongs to holder and is valid only within this round of the loop.
    const auto* actual = dynamic_cast<const Person*>(holder.get());
    ASSERT_NE(actual, nullptr) << c.what;
    expectPerson(*actual, c.expected, c.what);
  }
}

TEST(IcpHolderParserTest, CutsCompanyFieldsAndFollowsTheLastKindSwitch) {
  const std::string responsible =
      "01011970"
      "98765432100"
      "10987654321"
      "000000987654321"
      "SSP-RJ";
  CertificateSpec spec;
  // The first entry starts a person holder, the second switches to a company, and the remaining
  // three fill that same company. Nothing of the person data is left in the result.
  spec.otherNames = {octets("2.16.76.1.3.1", kBirth + kCpf), octets("2.16.76.1.3.4", responsible),
                     printable("2.16.76.1.3.2", "BELTRANO DA SILVA"),
                     octets("2.16.76.1.3.3", "11222333000181"),
                     octets("2.16.76.1.3.7", "210987654321")};
  auto [kind, holder] = buildCertificate(spec).parseIcpHolder();
  ASSERT_EQ(kind, CertificateDetail::COMPANY_HOLDER);
  const auto* company = dynamic_cast<const Company*>(holder.get());
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(company->responsibleBirthDate, "01011970");
  EXPECT_EQ(company->responsibleCpf, "98765432100");
  EXPECT_EQ(company->responsibleNis, "10987654321");
  EXPECT_EQ(company->responsibleRg, "000000987654321");
  EXPECT_EQ(company->responsibleRgIssuer, "SSP-RJ");
  EXPECT_EQ(company->responsibleName, "BELTRANO DA SILVA");
  EXPECT_EQ(company->cnpj, "11222333000181");
  EXPECT_EQ(company->cei, "210987654321");

  // Short responsible data: the fields that do not fit stay empty.
  spec.otherNames = {octets("2.16.76.1.3.4",
                            "01011970"
                            "98765432100")};
  // This replaces the holder that company still points into, so company has to be fetched again
  // before it is used.
  std::tie(kind, holder) = buildCertificate(spec).parseIcpHolder();
  ASSERT_EQ(kind, CertificateDetail::COMPANY_HOLDER);
  company = dynamic_cast<const Company*>(holder.get());
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(company->responsibleCpf, "98765432100");
  // The entry has 19 characters, used up by the birth date (8) and the CPF (11), so nothing is
  // left for the later fields.
  EXPECT_EQ(company->responsibleNis, "");
  EXPECT_EQ(company->responsibleRgIssuer, "");

  // Person data after the company data: a new person holder with only what followed.
  spec.otherNames = {octets("2.16.76.1.3.3", "11222333000181"),
                     octets("2.16.76.1.3.1", kBirth + kCpf + kNis),
                     octets("2.16.76.1.3.2", "NINGUEM")};
  std::tie(kind, holder) = buildCertificate(spec).parseIcpHolder();
  // The kind switches twice here: company, person, then company again with the name entry. The
  // second company starts blank, which is why the CNPJ read first is gone.
  ASSERT_EQ(kind, CertificateDetail::COMPANY_HOLDER);
  company = dynamic_cast<const Company*>(holder.get());
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(company->cnpj, "");
  EXPECT_EQ(company->responsibleName, "NINGUEM");
}

TEST(IcpHolderParserTest, FindsNoHolderWithoutIcpOtherNames) {
  // Both conditions must hold for an entry to count: a known identifier and a readable string
  // type. One row has the right identifier with a UTF8String, another has a neighbouring
  // identifier, 2.16.76.1.3.8, with a readable type; neither starts a holder.
  const struct {
    const char* what;
    CertificateSpec spec;
  } cases[] = {
      {"no subjectAltName", CertificateSpec{}},
      {"an empty subjectAltName", CertificateSpec{.withSubjectAltName = true}},
      {"e-mail only", CertificateSpec{.emails = {"a@example.com"}}},
      {"UTF8String values only",
       CertificateSpec{.otherNames = {{"2.16.76.1.3.1", V_ASN1_UTF8STRING, "15031980"}}}},
      {"other identifiers",
       CertificateSpec{.otherNames = {octets("2.16.76.1.3.8", "x"), octets("1.2.3.4", "y")}}},
  };
  for (const auto& c : cases) {
    const auto [kind, holder] = buildCertificate(c.spec).parseIcpHolder();
    EXPECT_EQ(kind, CertificateDetail::NO_HOLDER) << c.what;
    EXPECT_EQ(holder, nullptr) << c.what;
  }
  const auto detail = pkiCertificate("root").getDetail();
  EXPECT_EQ(detail->holderKind, CertificateDetail::NO_HOLDER);
  EXPECT_EQ(detail->person(), nullptr);
}

TEST(CertificateDetailTest, CommonNameIsTheSubjectsFirstWhenItHasOne) {
  for (const char* name : {"person", "company", "expired", "policy-none"}) {
    const Certificate certificate = pkiCertificate(name);
    EXPECT_EQ(certificate.getDetail()->commonName, certificate.getCommonName()) << name;
  }
  // The same gap is reported in two ways: the getter throws, while the detail leaves its optional
  // empty. The display name is still filled, from another entry of the subject.
  const Certificate unnamed = pkiCertificate("no-cn");
  EXPECT_THROW(unnamed.getCommonName(), BaseException);
  EXPECT_EQ(unnamed.getDetail()->commonName, std::nullopt);
  EXPECT_EQ(unnamed.getDetail()->subjectName, "Sem Nome Comum");
}

}  // namespace
