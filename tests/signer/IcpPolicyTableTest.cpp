/*
 * Checks a fixed table that maps policy identifiers to descriptions, together with the lookup in
 * it and the ordering of dotted identifiers. The tests rebuild the full list of identifiers from a
 * few counts, compare selected descriptions word for word and count special rows over the whole
 * table. The order of the rows has to agree with compareOidNumerically, and the lookup accepts an
 * identifier only in the spelling of its row. Adding, removing or rewording a row can therefore
 * require changes to several expectations here.
 */
#include "signer/IcpPolicyTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace quori::signer;

// Collects the identifiers in table order, so that one comparison covers their values, number and
// sequence.
std::vector<std::wstring> identifiers() {
  std::vector<std::wstring> ids;
  for (std::size_t i = 0; i < IcpPolicyTableSize; ++i)
    ids.emplace_back(IcpPolicyTable[i].identifier);
  return ids;
}

TEST(IcpPolicyTableTest, CoversTheIdentifierSpaceInNumericOrder) {
  // The practice statements, the policy root and eleven policy families with
  // their policies numbered from 1 without gaps.
  std::vector<std::wstring> expected = {L"2.16.76.1.1"};
  // Rows 0 to 35 and the two roots make 38. The families add 11 rows of their own and 126
  // policies, the sum of the counts below, which gives the 175 checked further down.
  for (int i = 0; i <= 35; ++i) expected.push_back(L"2.16.76.1.1." + std::to_wstring(i));
  expected.push_back(L"2.16.76.1.2");
  const std::pair<int, int> families[] = {{1, 30},  {2, 7},   {3, 27},  {4, 12},
                                          {101, 9}, {102, 6}, {103, 8}, {104, 6},
                                          {201, 7}, {303, 7}, {304, 7}};
  for (const auto& [family, count] : families) {
    const std::wstring row = L"2.16.76.1.2." + std::to_wstring(family);
    expected.push_back(row);
    for (int i = 1; i <= count; ++i) expected.push_back(row + L"." + std::to_wstring(i));
  }
  EXPECT_EQ(IcpPolicyTableSize, 175u);
  EXPECT_EQ(identifiers(), expected);

  // Starts at 1 because each row is compared with the one before it. Both directions are checked:
  // a duplicate would fail the first expectation, and a comparison that returned true for
  // everything would fail the second.
  for (std::size_t i = 1; i < IcpPolicyTableSize; ++i) {
    EXPECT_TRUE(
        compareOidNumerically(IcpPolicyTable[i - 1].identifier, IcpPolicyTable[i].identifier))
        << i;
    EXPECT_FALSE(
        compareOidNumerically(IcpPolicyTable[i].identifier, IcpPolicyTable[i - 1].identifier))
        << i;
  }
}

TEST(IcpPolicyTableTest, HoldsTheFixedRows) {
  // Descriptions must match to the last character. The space at the end of 2.16.76.1.1.21 and the
  // semicolon at the end of 2.16.76.1.2.4.1 belong to the expected text, so tidying them in the
  // table breaks this test.
  const std::pair<const wchar_t*, const wchar_t*> fixed[] = {
      {L"2.16.76.1.1", L"DPC"},
      {L"2.16.76.1.2", L"PC"},
      {L"2.16.76.1.2.1", L"A1"},
      {L"2.16.76.1.2.2", L"A2"},
      {L"2.16.76.1.2.3", L"A3"},
      {L"2.16.76.1.2.4", L"A4"},
      {L"2.16.76.1.2.101", L"S1"},
      {L"2.16.76.1.2.102", L"S2"},
      {L"2.16.76.1.2.103", L"S3"},
      {L"2.16.76.1.2.104", L"S4"},
      {L"2.16.76.1.2.201", L"PC de AC"},
      {L"2.16.76.1.1.0", L"DPC da AC Raiz"},
      {L"2.16.76.1.1.1", L"DPC da AC Presidência"},
      {L"2.16.76.1.1.5", L"DPC da AC Quorivane na ICP-Brasil"},
      {L"2.16.76.1.1.21",
       L"Declaração de Práticas de Certificação da Autoridade Certificadora SINCOR "},
      {L"2.16.76.1.2.1.6",
       L"Política de Certificado Digital para Certificado de Assinatura Digital Tipo A1 - SERASA "
       L"CD"},
      {L"2.16.76.1.2.3.5",
       L"Política de Certificado de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
       L"Quorivane Múltipla na "
       L"Infra-estrutura de Chaves Públicas Brasileira"},
      {L"2.16.76.1.2.3.26",
       L"Política de Certificado de Assinatura Digital Tipo A3 da Autoridade Certificadora "
       L"Quorivane FENACON SRF"},
      {L"2.16.76.1.2.4.1",
       L"Política de Certificado Digital para Certificado de Assinatura Digital Tipo A4 - SERASA "
       L"CD;"},
      {L"2.16.76.1.2.101.1",
       L"Política de Certificado Digital para Certificado de Sigilo Tipo S1 - SERASA CD"},
      {L"2.16.76.1.2.201.2", L"PC da AC Quorivane na ICP-Brasil"},
  };
  for (const auto& [oid, description] : fixed)
    EXPECT_EQ(findIcpPolicyDescription(oid), description) << oid;

  // The loop below gathers facts about all rows, beyond the sample above: which ones are marked
  // VAGO and how many contain a certain name. A row counts once however often the name occurs in
  // it.
  std::set<std::wstring> vacant;
  int quorivane = 0;
  for (std::size_t i = 0; i < IcpPolicyTableSize; ++i) {
    const std::wstring id = IcpPolicyTable[i].identifier;
    const std::wstring description = IcpPolicyTable[i].description;
    EXPECT_FALSE(description.empty()) << i;
    if (description == L"VAGO") vacant.insert(id);
    if (description.find(L"Quorivane") != std::wstring::npos) ++quorivane;
    for (const wchar_t* family : {L"2.16.76.1.2.303", L"2.16.76.1.2.304"}) {
      const std::wstring prefix = family;
      // rfind with position 0 tests only the start of the text. The added dot keeps an identifier
      // such as 2.16.76.1.2.3030 out of family 303. The family row and its seven policies match,
      // 16 rows for both families.
      if (id == prefix || id.rfind(prefix + L".", 0) == 0) {
        // The last digit of the family selects the text: 303 ends in 3 and expects T3, 304 expects
        // T4.
        EXPECT_EQ(description, prefix.back() == L'3' ? L"PC de Carimbo de Tempo T3"
                                                     : L"PC de Carimbo de Tempo T4");
      }
    }
  }
  EXPECT_EQ(vacant,
            (std::set<std::wstring>{L"2.16.76.1.1.31", L"2.16.76.1.2.4.9", L"2.16.76.1.2.4.11",
                                    L"2.16.76.1.2.103.2", L"2.16.76.1.2.104.2"}));
  EXPECT_EQ(quorivane, 29);
}

// An identifier without a row gives an empty description, not an exception. The misses also lie
// beyond both ends of the table: "1.2.840" sorts before the first row, since 1 is less than 2, and
// "2.16.76.1.3" after the last one, 2.16.76.1.2.304.7.
TEST(IcpPolicyTableTest, LooksIdentifiersUpExactly) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      // Numeric order: .10 sorts after .9 and before the next family.
      {L"2.16.76.1.2.1.10",
       L"Política de Certificado de Assinatura Digital Tipo A1 da AC Justiça Federal"},
      {L"2.16.76.1.2", L"PC"},
      {L"2.16.76.1.3", L""},
      {L"2.16.76.1.2.01", L""},       // reaches the row 2.16.76.1.2.1, which is written otherwise
      {L"2.16.76.1.2.1.40000", L""},  // beyond 16 bits
      {L"2.16.76.1.2.99999999999999999999", L""},
      {L"2.16.76.1.2.1.x", L""},
      {L"", L""},
      {L"1.2.840", L""},
      {L"2.16.76.1.2.304.7", L"PC de Carimbo de Tempo T4"},
      {L"2.16.76.1.1.35",
       L"Declaração de Práticas de Certificação da Autoridade Certificadora BR RFB"},
  };
  for (const auto& [oid, description] : cases)
    EXPECT_EQ(findIcpPolicyDescription(oid), description) << oid;
}

// compareOidNumerically has to be a strict "less than": equal identifiers give false in both
// directions. That also holds for "01" against "1", so a lookup that relies on this order must
// still compare the spelling.
TEST(IcpPolicyTableTest, OrdersIdentifiersComponentByComponent) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    bool before;
  } cases[] = {
      {L"2.16.76.1.2.1.9", L"2.16.76.1.2.1.10", true},
      {L"2.16.76.1.2.1.10", L"2.16.76.1.2.2", true},
      {L"2.16.76.1.2", L"2.16.76.1.2.1", true},  // a prefix first
      {L"2.16.76.1.2.1", L"2.16.76.1.2", false},
      {L"2.16.76.1.2", L"2.16.76.1.2", false},       // equal
      {L"2.16.76.1.2.01", L"2.16.76.1.2.1", false},  // same number
      {L"2.16.76.1.2.1", L"2.16.76.1.2.01", false},
      {L"1..2", L"1.3", true},         // empty components are dropped
      {L"2.40000", L"2.50000", true},  // beyond 16 bits still by value
      {L"2.50000", L"2.40000", false},
      {L"2.99999999999999999999", L"2.100000000000000000000", true},
      {L"2.5", L"2.x", true},  // a number before a word
      {L"2.x", L"2.5", false},
      {L"2.x", L"2.y", true},
  };
  // Comparing as text would get several rows wrong: "10" would come before "9", and the twenty
  // nines after the larger number that starts with 1. Those two numbers do not fit into 64 bits
  // either, so a component cannot simply be converted to a built-in integer.
  for (const auto& c : cases) {
    EXPECT_EQ(compareOidNumerically(c.a, c.b), c.before) << c.a << L" vs " << c.b;
  }
}

}  // namespace
