/*
 * Maps ICP-Brasil policy identifiers to the descriptions held in a fixed table, and separately
 * defines the numeric order of dotted identifiers. The two halves do not call each other:
 * findIcpPolicyDescription copies the table into a hash map on its first call and from then on
 * reads only that map, while compareOidNumerically splits both identifiers into components and
 * compares them pair by pair. They also judge sameness differently, since the lookup wants the
 * identical text and the comparison ignores leading zeros and empty components. The table never
 * changes at run time, and the map is the only state kept between calls.
 */
#include "signer/IcpPolicyTable.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace quori::signer {

// A const array at namespace scope would normally be private to its source file; the extern
// declaration in the included header is what lets other files link to it. Both members of a row
// point to string literals, so they stay valid for the whole run and nobody frees them. A new row
// belongs at its numeric place, not its alphabetical one: 2.16.76.1.2.4 and what extends it come
// before 2.16.76.1.2.101, and a parent such as 2.16.76.1.2.1 comes just before its children. Rows
// reading VAGO are ordinary rows, and a lookup returns that word as their description.
const IcpPolicyRow IcpPolicyTable[] = {
    {L"2.16.76.1.1", L"DPC"},
    {L"2.16.76.1.1.0", L"DPC da AC Raiz"},
    {L"2.16.76.1.1.1", L"DPC da AC Presidência"},
    {L"2.16.76.1.1.2", L"DPC da AC SERPRO"},
    {L"2.16.76.1.1.3", L"DPC da AC SERASA"},
    {L"2.16.76.1.1.4", L"DPC da AC Caixa"},
    {L"2.16.76.1.1.5", L"DPC da AC Quorivane na ICP-Brasil"},
    {L"2.16.76.1.1.6", L"DPC da AC Receita Federal"},
    {L"2.16.76.1.1.7", L"DPC da AC Imprensa Oficial SP"},
    {L"2.16.76.1.1.8", L"DPC da AC PRODEMGE"},
    {L"2.16.76.1.1.9", L"DPC da AC Justiça Federal"},
    {L"2.16.76.1.1.10", L"DPC da AC Quorivane Múltipla"},
    {L"2.16.76.1.1.11", L"DPC da AC SERASA SRF"},
    {L"2.16.76.1.1.12", L"DPC da AC SERPRO SRF"},
    {L"2.16.76.1.1.13", L"DPC da AC Quorivane SRF"},
    {L"2.16.76.1.1.14", L"DPC da AC Imprensa Oficial SRF"},
    {L"2.16.76.1.1.15", L"DPC da AC Caixa PF"},
    {L"2.16.76.1.1.16", L"DPC da AC Caixa PJ"},
    {L"2.16.76.1.1.17", L"DPC da AC Caixa SPB"},
    {L"2.16.76.1.1.18", L"DPC da AC SERPRO ACF"},
    {L"2.16.76.1.1.19", L"DPC da AC FENACOR"},
    {L"2.16.76.1.1.20",
     L"Declaração de Práticas de Certificação da Autoridade Certificadora FENACON"},
    {L"2.16.76.1.1.21",
     L"Declaração de Práticas de Certificação da Autoridade Certificadora SINCOR "},
    {L"2.16.76.1.1.22", L"DPC da AC Quorivane FENACON SRF"},
    {L"2.16.76.1.1.23", L"DPC da AC PETROBRAS"},
    {L"2.16.76.1.1.24", L"DPC da AC Notarial"},
    {L"2.16.76.1.1.25", L"DPC da AC Brasileira de Registros"},
    {L"2.16.76.1.1.26", L"DPC da AC Quorivane JUS"},
    {L"2.16.76.1.1.27", L"DPC da AC CACB"},
    {L"2.16.76.1.1.28", L"DPC da AC PRODEMGE SRF"},
    {L"2.16.76.1.1.29", L"DPC da AC Quorivane Tempo"},
    {L"2.16.76.1.1.30", L"DPC da AC SINCOR RFB"},
    {L"2.16.76.1.1.31", L"VAGO"},
    {L"2.16.76.1.1.32", L"DPC da AC OAB"},
    {L"2.16.76.1.1.33", L"DPC da AC Quorivane Bancária"},
    {L"2.16.76.1.1.34", L"DPC da AC CNDL"},
    {L"2.16.76.1.1.35",
     L"Declaração de Práticas de Certificação da Autoridade Certificadora BR RFB"},
    {L"2.16.76.1.2", L"PC"},
    {L"2.16.76.1.2.1", L"A1"},
    {L"2.16.76.1.2.1.1",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Presidência"},
    {L"2.16.76.1.2.1.2", L"Política de Certificado de Assinatura Digital Tipo A1 da AC SERPRO"},
    {L"2.16.76.1.2.1.3",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora Caixa "
     L"PF"},
    {L"2.16.76.1.2.1.4", L"Política de Certificado de Assinatura Digital Tipo A1 da AC Caixa PJ"},
    {L"2.16.76.1.2.1.5", L"Política de Certificado de Assinatura Digital Tipo A1 da AC Quorivane"},
    {L"2.16.76.1.2.1.6",
     L"Política de Certificado Digital para Certificado de Assinatura Digital Tipo A1 - SERASA CD"},
    {L"2.16.76.1.2.1.7",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Receita Federal"},
    {L"2.16.76.1.2.1.8",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Imprensa Oficial SP"},
    {L"2.16.76.1.2.1.9",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora "
     L"PRODEMGE"},
    {L"2.16.76.1.2.1.10",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Justiça Federal"},
    {L"2.16.76.1.2.1.11",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Quorivane Múltipla"},
    {L"2.16.76.1.2.1.12",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora "
     L"SERASA SRF"},
    {L"2.16.76.1.2.1.13",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC SERPRO SRF"},
    {L"2.16.76.1.2.1.14",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Quorivane SRF"},
    {L"2.16.76.1.2.1.15",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora "
     L"Imprensa Oficial SRF"},
    {L"2.16.76.1.2.1.16", L"Política de Certificado de Assinatura Digital Tipo A1 da AC SINCOR"},
    {L"2.16.76.1.2.1.17", L"Política de Certificado de Assinatura Digital Tipo A1 da AC FENACOR"},
    {L"2.16.76.1.2.1.18",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora "
     L"FENACON"},
    {L"2.16.76.1.2.1.19",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Quorivane FENACON SRF"},
    {L"2.16.76.1.2.1.20", L"Política de Certificado de Assinatura Digital Tipo A1 da AC PETROBRAS"},
    {L"2.16.76.1.2.1.21",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora "
     L"Notarial"},
    {L"2.16.76.1.2.1.22",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Brasileira de Registros"},
    {L"2.16.76.1.2.1.23",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC Quorivane JUS"},
    {L"2.16.76.1.2.1.24",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora CACB"},
    {L"2.16.76.1.2.1.25",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC PRODEMGE SRF"},
    {L"2.16.76.1.2.1.26",
     L"Política de Certificado de Assinatura Digital Tipo A1 da AC SINCOR RFB"},
    {L"2.16.76.1.2.1.27",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora OAB"},
    {L"2.16.76.1.2.1.28", L"Política de Certificado de Assinatura Digital Tipo A1 da AC CNDL"},
    {L"2.16.76.1.2.1.29", L"Política de Certificado de Assinatura Digital Tipo A1 da AC BR RFB"},
    {L"2.16.76.1.2.1.30",
     L"Política de Certificados de Assinatura Digital do Tipo A1 da Autoridade Certificadora Caixa "
     L"SPB"},
    {L"2.16.76.1.2.2", L"A2"},
    {L"2.16.76.1.2.2.1", L"Política de Certificado de Assinatura Digital Tipo A2 da AC SERPRO"},
    {L"2.16.76.1.2.2.2", L"Política de Certificado de Assinatura Digital Tipo A2 da AC Caixa"},
    {L"2.16.76.1.2.2.3", L"Política de Certificado de Assinatura Digital Tipo A2 da AC SERASA"},
    {L"2.16.76.1.2.2.4", L"Política de Certificado de Assinatura Digital Tipo A2 da AC Quorivane"},
    {L"2.16.76.1.2.2.5", L"Política de Certificado de Assinatura Digital Tipo A2 da AC PRODEMGE"},
    {L"2.16.76.1.2.2.6",
     L"Política de Certificado de Assinatura Digital Tipo A2 da AC Imprensa Oficial SP"},
    {L"2.16.76.1.2.2.7",
     L"Política de Certificado de Assinatura Digital Tipo A2 da AC Justiça Federal"},
    {L"2.16.76.1.2.3", L"A3"},
    {L"2.16.76.1.2.3.1",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC Presidência"},
    {L"2.16.76.1.2.3.2", L"Política de Certificado de Assinatura Digital Tipo A3 da AC SERPRO"},
    {L"2.16.76.1.2.3.3", L"Política de Certificado de Assinatura Digital Tipo A3 da AC Caixa PF"},
    {L"2.16.76.1.2.3.4",
     L"Política de Certificados de Assinatura Digital do Tipo A3 da Autoridade Certificadora Caixa "
     L"PJ"},
    {L"2.16.76.1.2.3.5",
     L"Política de Certificado de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
     L"Quorivane Múltipla na Infra-estrutura de Chaves Públicas Brasileira"},
    {L"2.16.76.1.2.3.6",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC Receita Federal"},
    {L"2.16.76.1.2.3.7",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC Imprensa Oficial SP"},
    {L"2.16.76.1.2.3.8",
     L"Política de Certificados de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
     L"PRODEMGE"},
    {L"2.16.76.1.2.3.9",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC Justiça Federal"},
    {L"2.16.76.1.2.3.10", L"Política de Certificado de Assinatura Digital Tipo A3 da AC Quorivane"},
    {L"2.16.76.1.2.3.11",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC SERASA SRF"},
    {L"2.16.76.1.2.3.12",
     L"Política de Certificados de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
     L"SERPRO SRF"},
    {L"2.16.76.1.2.3.13",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC Quorivane SRF"},
    {L"2.16.76.1.2.3.14",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC Imprensa Oficial SRF"},
    {L"2.16.76.1.2.3.15", L"Política de Certificado de Assinatura Digital Tipo A3 da AC SINCOR"},
    {L"2.16.76.1.2.3.16",
     L"Política de Certificados de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
     L"FENACOR"},
    {L"2.16.76.1.2.3.17", L"Política de Certificado de Assinatura Digital Tipo A3 da AC FENACON"},
    {L"2.16.76.1.2.3.18", L"Política de Certificado de Assinatura Digital Tipo A3 da AC PETROBRAS"},
    {L"2.16.76.1.2.3.19", L"Política de Certificado de Assinatura Digital Tipo A3 da AC Notarial"},
    {L"2.16.76.1.2.3.20",
     L"Política de Certificados de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
     L"Brasileira de Registros"},
    {L"2.16.76.1.2.3.21",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC Quorivane JUS"},
    {L"2.16.76.1.2.3.22", L"Política de Certificado de Assinatura Digital Tipo A3 da AC CACB"},
    {L"2.16.76.1.2.3.23",
     L"Política de Certificado de Assinatura Digital Tipo A3 da AC PRODEMGE SRF"},
    {L"2.16.76.1.2.3.24",
     L"Política de Certificados de Assinatura Digital do Tipo A3 da Autoridade Certificadora "
     L"SINCOR RFB"},
    {L"2.16.76.1.2.3.25", L"Política de Certificado de Assinatura Digital Tipo A3 da AC OAB"},
    {L"2.16.76.1.2.3.26",
     L"Política de Certificado de Assinatura Digital Tipo A3 da Autoridade Certificadora Quorivane "
     L"FENACON SRF"},
    {L"2.16.76.1.2.3.27", L"Política de Certificado de Assinatura Digital Tipo A3 da AC CNDL"},
    {L"2.16.76.1.2.4", L"A4"},
    {L"2.16.76.1.2.4.1",
     L"Política de Certificado Digital para Certificado de Assinatura Digital Tipo A4 - SERASA "
     L"CD;"},
    {L"2.16.76.1.2.4.2", L"Política de Certificado de Assinatura Digital Tipo A4 da AC SERPRO"},
    {L"2.16.76.1.2.4.3", L"Política de Certificado de Assinatura Digital Tipo A4 da AC Caixa"},
    {L"2.16.76.1.2.4.4", L"Política de Certificado de Assinatura Digital Tipo A4 da AC Quorivane"},
    {L"2.16.76.1.2.4.5",
     L"Política de Certificado de Assinatura Digital Tipo A4 da AC Justiça Federal"},
    {L"2.16.76.1.2.4.6",
     L"Política de Certificado de Assinatura Digital Tipo A4 da AC Imprensa Oficial SP"},
    {L"2.16.76.1.2.4.7", L"Política de Certificado de Assinatura Digital Tipo A4 da AC PRODEMGE"},
    {L"2.16.76.1.2.4.8",
     L"Política de Certificado de Assinatura Digital Tipo A4 da AC Quorivane Múltipla"},
    {L"2.16.76.1.2.4.9", L"VAGO"},
    {L"2.16.76.1.2.4.10",
     L"Política de Certificado de Assinatura Digital Tipo A4 da AC Receita Federal"},
    {L"2.16.76.1.2.4.11", L"VAGO"},
    {L"2.16.76.1.2.4.12", L"Política de Certificado de Assinatura Digital Tipo A4 da AC Notarial"},
    {L"2.16.76.1.2.101", L"S1"},
    {L"2.16.76.1.2.101.1",
     L"Política de Certificado Digital para Certificado de Sigilo Tipo S1 - SERASA CD"},
    {L"2.16.76.1.2.101.2", L"Política de Certificado de Sigilo Tipo S1 da AC SERPRO"},
    {L"2.16.76.1.2.101.3", L"Política de Certificado de Sigilo Tipo S1 da AC Caixa"},
    {L"2.16.76.1.2.101.4", L"Política de Certificado de Sigilo Tipo S1 da AC Quorivane"},
    {L"2.16.76.1.2.101.5", L"Política de Certificado de Sigilo Tipo S1 da AC Receita Federal"},
    {L"2.16.76.1.2.101.6", L"Política de Certificado de Sigilo Tipo S1 da AC Imprensa Oficial SP"},
    {L"2.16.76.1.2.101.7", L"Política de Certificado de Sigilo Tipo S1 da AC PRODEMGE"},
    {L"2.16.76.1.2.101.8", L"Política de Certificado de Sigilo Tipo S1 da AC Quorivane Múltipla"},
    {L"2.16.76.1.2.101.9", L"Política de Certificado de Sigilo Tipo S1 da AC Justiça Federal"},
    {L"2.16.76.1.2.102", L"S2"},
    {L"2.16.76.1.2.102.1", L"Política de Certificado de Sigilo Tipo S2 da AC SERPRO"},
    {L"2.16.76.1.2.102.2", L"Política de Certificado de Sigilo Tipo S2 da AC Caixa"},
    {L"2.16.76.1.2.102.3", L"Política de Certificado de Sigilo Tipo S2 da AC Quorivane"},
    {L"2.16.76.1.2.102.4", L"Política de Certificado de Sigilo Tipo S2 da AC SERASA"},
    {L"2.16.76.1.2.102.5", L"Política de Certificado de Sigilo Tipo S2 da AC PRODEMGE"},
    {L"2.16.76.1.2.102.6", L"Política de Certificado de Sigilo Tipo S2 da AC Justiça Federal"},
    {L"2.16.76.1.2.103", L"S3"},
    {L"2.16.76.1.2.103.1", L"Política de Certificado de Sigilo Tipo S3 da AC SERPRO"},
    {L"2.16.76.1.2.103.2", L"VAGO"},
    {L"2.16.76.1.2.103.3", L"Política de Certificado de Sigilo Tipo S3 da AC Caixa"},
    {L"2.16.76.1.2.103.4", L"Política de Certificado de Sigilo Tipo S3 da AC Quorivane"},
    {L"2.16.76.1.2.103.5", L"Política de Certificado de Sigilo Tipo S3 da AC SERASA"},
    {L"2.16.76.1.2.103.6", L"Política de Certificado de Sigilo Tipo S3 da AC Quorivane Múltipla"},
    {L"2.16.76.1.2.103.7", L"Política de Certificado de Sigilo Tipo S3 da AC PRODEMGE"},
    {L"2.16.76.1.2.103.8", L"Política de Certificado de Sigilo Tipo S3 da AC Justiça Federal"},
    {L"2.16.76.1.2.104", L"S4"},
    {L"2.16.76.1.2.104.1", L"Política de Certificado de Sigilo Tipo S4 da AC SERPRO"},
    {L"2.16.76.1.2.104.2", L"VAGO"},
    {L"2.16.76.1.2.104.3", L"Política de Certificado de Sigilo Tipo S4 da AC Caixa"},
    {L"2.16.76.1.2.104.4", L"Política de Certificado de Sigilo Tipo S4 da AC Quorivane"},
    {L"2.16.76.1.2.104.5", L"Política de Certificado de Sigilo Tipo S4 da AC SERASA"},
    {L"2.16.76.1.2.104.6", L"Política de Certificado de Sigilo Tipo S4 da AC Justiça Federal"},
    {L"2.16.76.1.2.201", L"PC de AC"},
    {L"2.16.76.1.2.201.1", L"PC da AC SERPRO"},
    {L"2.16.76.1.2.201.2", L"PC da AC Quorivane na ICP-Brasil"},
    {L"2.16.76.1.2.201.3", L"PC da AC Caixa"},
    {L"2.16.76.1.2.201.4", L"Política de Certificados da Autoridade Certificadora SERASA"},
    {L"2.16.76.1.2.201.5", L"PC da AC Quorivane Múltipla"},
    {L"2.16.76.1.2.201.6", L"PC da AC Imprensa Oficial SP"},
    {L"2.16.76.1.2.201.7", L"Política de Certificados da Autoridade Certificadora Quorivane SRF"},
    {L"2.16.76.1.2.303", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.303.1", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.303.2", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.303.3", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.303.4", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.303.5", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.303.6", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.303.7", L"PC de Carimbo de Tempo T3"},
    {L"2.16.76.1.2.304", L"PC de Carimbo de Tempo T4"},
    {L"2.16.76.1.2.304.1", L"PC de Carimbo de Tempo T4"},
    {L"2.16.76.1.2.304.2", L"PC de Carimbo de Tempo T4"},
    {L"2.16.76.1.2.304.3", L"PC de Carimbo de Tempo T4"},
    {L"2.16.76.1.2.304.4", L"PC de Carimbo de Tempo T4"},
    {L"2.16.76.1.2.304.5", L"PC de Carimbo de Tempo T4"},
    {L"2.16.76.1.2.304.6", L"PC de Carimbo de Tempo T4"},
    {L"2.16.76.1.2.304.7", L"PC de Carimbo de Tempo T4"},
};

// The count is taken here because only this file sees the array's bound; the header declares the
// array without one, so std::size would not compile for its users. It follows the initialiser by
// itself when rows are added or removed. Both it and the table are constant-initialised, so they
// are ready before any dynamic initialiser runs.
const std::size_t IcpPolicyTableSize = std::size(IcpPolicyTable);

namespace {

// Splits at the dots in one pass, gathering characters in current until a dot or the end closes
// the piece. Empty pieces are dropped, so "2..16." gives "2" and "16", and an empty identifier or
// one made only of dots gives no components at all. Nothing is checked here: letters, spaces and
// signs stay in their piece, and compareComponent decides how such a piece orders.
std::vector<std::wstring> components(const std::wstring& identifier) {
  std::vector<std::wstring> parts;
  std::wstring current;
  for (wchar_t c : identifier) {
    if (c == L'.') {
      // A leading dot or the second of two dots finds current empty and adds nothing, so callers
      // never receive an empty component.
      if (!current.empty()) parts.push_back(current);
      // The next piece must start from nothing; without this, "2.16" would give "2" and "216".
      current.clear();
    } else {
      current += c;
    }
  }
  // The last piece has no dot after it to close it, so it is added here; otherwise "2.16" would
  // lose its 16. After a trailing dot current is already empty and nothing is added.
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// Tells whether text consists of the digits 0 to 9 alone. A sign, a space or a digit from another
// script makes it text, whatever the locale, because the range is compared directly.
bool isNumber(const std::wstring& text) {
  // The empty test is needed because std::all_of is true for an empty range, which would make an
  // empty text count as a number.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// -1, 0 or 1 as a orders before, with or after b. Numbers of any length are
// compared by value (leading zeros do not count).
int compareComponent(const std::wstring& a, const std::wstring& b) {
  // The kind of each component is settled first, because the digit comparison further down is only
  // meaningful when both sides are plain digits.
  const bool aNumber = isNumber(a);
  const bool bNumber = isNumber(b);
  // Of a number and a text the number comes first, whatever their characters: "100" orders before
  // "1a". Keeping the two kinds apart keeps the order consistent, since a number is never measured
  // against a text by its characters.
  if (aNumber != bNumber) return aNumber ? -1 : 1;
  // Both are texts here, compared by the values of their wide units, so case matters and "B"
  // orders before "a".
  if (!aNumber) return a < b ? -1 : (b < a ? 1 : 0);
  // For a component made only of zeros find_first_not_of returns npos, and substr would throw
  // std::out_of_range at that position. Capping it at the size gives an empty text instead, so "0"
  // and "000" both become empty and compare equal, and both order before "1". Otherwise only the
  // leading zeros go: "007" becomes "7" and "100" stays as it is.
  const auto aDigits = a.substr(std::min(a.find_first_not_of(L'0'), a.size()));
  const auto bDigits = b.substr(std::min(b.find_first_not_of(L'0'), b.size()));
  // With leading zeros gone, the number with more digits is the larger one: "35" has two digits
  // and "101" three, so 35 orders first. This works only after the stripping above, or "007" would
  // count as larger than "35". No component is converted to an integer, so a very long one cannot
  // overflow.
  if (aDigits.size() != bDigits.size()) return aDigits.size() < bDigits.size() ? -1 : 1;
  // For digit texts of equal length, text order is also numeric order: "201" comes before "303"
  // because the first differing digit decides.
  return aDigits < bDigits ? -1 : (bDigits < aDigits ? 1 : 0);
}

}  // namespace

// A strict ordering, as std::sort and the ordered containers require: identifiers that compare
// equal give false both ways round. For 2.16.76.1.1.9 and 2.16.76.1.1.10 the first five components
// match, then "9" has fewer digits than "10" and the result is true; comparing the whole texts
// would put them the other way round.
bool compareOidNumerically(const std::wstring& a, const std::wstring& b) {
  const auto left = components(a);
  const auto right = components(b);
  // Only positions that both identifiers have can be compared, so the shorter one sets the limit
  // and neither index runs past its end.
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int order = compareComponent(left[i], right[i]);
    // The first unequal pair decides, and neither later components nor length count any more:
    // 2.16.76.1.1.35 orders before 2.16.76.1.2, although it is longer, because its fifth component
    // is 1 against 2.
    if (order != 0) return order < 0;
  }
  // Reached when all shared components are equal. A parent such as 2.16.76.1.2, with five
  // components, orders before 2.16.76.1.2.1, with six. Equal counts give false, so "2.16" and
  // "2.016" order neither way. An empty identifier has no components and orders before any that
  // has one.
  return left.size() < right.size();
}

// Matches the whole text and never falls back to a parent: 2.16.76.1.1.36 gives the empty text,
// not the description of 2.16.76.1.1. Nor is the identifier normalised, so "2.16.76.1.1.05" finds
// nothing even though compareOidNumerically treats it as equal to the row ending in 5. The result
// is the caller's own copy.
std::wstring findIcpPolicyDescription(const std::wstring& identifier) {
  // The rows stand in strictly increasing order and only an identical
  // identifier finds its row: looked up by identity, without sorting work.
  static const std::unordered_map<std::wstring, const wchar_t*> byIdentifier = [] {
    // The lambda runs once, on the first call; other threads arriving meanwhile wait until the map
    // is complete. If building it throws, for instance for want of memory, the map stays
    // uninitialised and the next call tries again. Afterwards the map is const and only read, so
    // concurrent lookups need no lock.
    std::unordered_map<std::wstring, const wchar_t*> rows;
    // Each key is a copy of the identifier, while the value is just the pointer to the table's
    // literal. emplace leaves an existing key alone, so if an identifier were ever entered twice,
    // the earlier row would win without notice.
    for (std::size_t i = 0; i < IcpPolicyTableSize; ++i)
      rows.emplace(IcpPolicyTable[i].identifier, IcpPolicyTable[i].description);
    return rows;
  }();
  // find leaves the map unchanged when the identifier is unknown; operator[] would insert a null
  // description and does not compile on a const map.
  const auto found = byIdentifier.find(identifier);
  // Every row has a non-empty description, so an empty result always means that no row matched.
  // The end test must come before found->second is read.
  return found == byIdentifier.end() ? std::wstring() : std::wstring(found->second);
}

}  // namespace quori::signer
