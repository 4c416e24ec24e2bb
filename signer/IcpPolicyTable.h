// Descriptions of the ICP-Brasil practice statements (2.16.76.1.1) and
// certificate policies (2.16.76.1.2) known to the host.
#pragma once

#include <cstddef>
#include <string>

namespace quori::signer {

struct IcpPolicyRow {
  const wchar_t* identifier;
  const wchar_t* description;
};

// The table, in ascending numeric identifier order.
extern const IcpPolicyRow IcpPolicyTable[];
extern const std::size_t IcpPolicyTableSize;

// True when identifier a orders before b: component by component, as numbers.
// A component that is not a decimal number orders after every number, and
// among such components by text; a prefix orders before what extends it.
bool compareOidNumerically(const std::wstring& a, const std::wstring& b);

// The description of an identifier written exactly as in the table, or the
// empty text.
std::wstring findIcpPolicyDescription(const std::wstring& identifier);

}  // namespace quori::signer
