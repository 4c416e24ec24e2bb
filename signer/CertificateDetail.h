#pragma once

#include "signer/DateTimeInterval.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quori::signer {

// Everything the commands show or log about one certificate; filled by
// Certificate::getDetail.
class CertificateDetail {
 public:
  // ICP-Brasil holder data: each text is the certificate's value as encoded.
  class HolderDescription {
   public:
    virtual ~HolderDescription();
  };

  class PersonDescription : public HolderDescription {
   public:
    std::string birthDate;
    std::string cpf;
    std::string nis;
    std::string rg;
    std::string rgIssuer;
    std::string cei;
    std::string voterId;
    std::string voterZone;
    std::string voterSection;
    std::string voterCity;
  };

  class CompanyDescription : public HolderDescription {
   public:
    std::string responsibleBirthDate;
    std::string responsibleCpf;
    std::string responsibleNis;
    std::string responsibleRg;
    std::string responsibleRgIssuer;
    std::string responsibleName;
    std::string cnpj;
    std::string cei;
  };

  static constexpr int NO_HOLDER = 0;
  static constexpr int PERSON_HOLDER = 1;
  static constexpr int COMPANY_HOLDER = 2;

  // The holder when it is of that kind, else null.
  const PersonDescription* person() const;
  const CompanyDescription* company() const;

  std::vector<std::wstring> policyDescriptions;  // one per policy identifier, in order
  std::string subjectName;                       // display names
  std::string issuerName;
  std::optional<std::string> commonName;  // the subject's first, as Certificate::getCommonName
  DateTimeInterval validity;              // notBefore, notAfter
  std::string email;
  std::vector<std::string> keyUsage;  // key usages, then extended key usages
  std::string serialNumber;
  std::string fingerprint;
  int icpType = 0;  // as Certificate::getIcpType
  int holderKind = NO_HOLDER;
  std::shared_ptr<HolderDescription> holder;
};

// The description of a policy identifier from the ICP-Brasil table, or the
// identifier in parentheses when the table does not know it.
std::wstring getPolicyDescription(const std::string& identifier);
std::vector<std::wstring> describePolicies(const std::vector<std::string>& identifiers);

}  // namespace quori::signer
