/*
 * Gives typed access to a certificate's holder data and turns policy identifiers into display
 * text, one at a time or as a list in input order.
 */
#include "signer/CertificateDetail.h"

#include "Utf8Wide.h"
#include "signer/IcpPolicyTable.h"

namespace quori::signer {

// The virtual destructor makes the type polymorphic, as the dynamic_casts below need.
CertificateDetail::HolderDescription::~HolderDescription() = default;

const CertificateDetail::PersonDescription* CertificateDetail::person() const {
  // Kind and dynamic type must agree; a mismatch or an empty holder gives null.
  return holderKind == PERSON_HOLDER ? dynamic_cast<const PersonDescription*>(holder.get())
                                     : nullptr;
}

const CertificateDetail::CompanyDescription* CertificateDetail::company() const {
  return holderKind == COMPANY_HOLDER ? dynamic_cast<const CompanyDescription*>(holder.get())
                                      : nullptr;
}

std::wstring getPolicyDescription(const std::string& identifier) {
  const std::wstring wide = utf8ToWide(identifier);
  std::wstring description = findIcpPolicyDescription(wide);
  if (!description.empty()) return description;
  // An identifier the table lacks stays readable: 1.2.3 becomes (1.2.3).
  return L"(" + wide + L")";
}

std::vector<std::wstring> describePolicies(const std::vector<std::string>& identifiers) {
  std::vector<std::wstring> descriptions;
  descriptions.reserve(identifiers.size());
  for (const auto& identifier : identifiers)
    descriptions.push_back(getPolicyDescription(identifier));
  return descriptions;
}

}  // namespace quori::signer
