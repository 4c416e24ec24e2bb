#include "commands/ListCertificatesCommand.h"

#include "HugePages.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/QuoriSignerFactory.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/Repository.h"
#include "signer/StoreMask.h"
#include "signer/SystemRepository.h"

#include <openssl/x509v3.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace QuorivaneLibrary {

using quori::signer::Certificate;
using quori::signer::CertificateDetail;
using quori::signer::Repository;

namespace {

const char* const kDate = "%d/%m/%Y";
const char* const kDateTime = "%d/%m/%Y %H:%M:%S";
constexpr std::size_t kDateLength = 10;      // dd/mm/yyyy
constexpr std::size_t kDateTimeLength = 19;  // dd/mm/yyyy hh:mm:ss

// The day of a date-time text written with kDateTime is its first part; a
// text of another shape (not-a-date-time) is written anew with kDate.
std::string dayOf(const std::string& dateTime,
                  const std::function<std::string(const char*)>& format) {
  if (dateTime.size() == kDateTimeLength && dateTime[kDateLength] == ' ')
    return dateTime.substr(0, kDateLength);
  return format(kDate);
}

// The subject's first common name; a subject without one is named as the
// detail names it (its last unit or organisation), so that it still lists.
std::string issuedTo(const CertificateDetail& detail) {
  return detail.commonName ? *detail.commonName : detail.subjectName;
}

// What decides the chain above a certificate: its issuer's name and the
// issuer's key identifier it names.
std::string issuerKey(const Certificate& certificate) {
  const X509* x509 = certificate.getX509ForReading();
  const unsigned char* der = nullptr;
  std::size_t length = 0;
  std::string key;
  if (X509_NAME_get0_der(X509_get_issuer_name(x509), &der, &length) == 1) {
    key.assign(reinterpret_cast<const char*>(der), length);
  }
  key += '\0';
  if (const ASN1_OCTET_STRING* keyId = X509_get0_authority_key_id(const_cast<X509*>(x509))) {
    key.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(keyId)),
               static_cast<std::size_t>(ASN1_STRING_length(keyId)));
  }
  return key;
}

// The issuer's name of each link of the certificate's chain, from the
// certificate towards the root (null when the chain is empty); nothing when
// the stores cannot place the certificate (a token's own, say): it is then
// listed without its chain rather than ending the whole listing.
std::optional<Json::Value> chainNames(Repository& stores, const Certificate& certificate) {
  try {
    Json::Value names;
    for (const Certificate& link : stores.getChain(certificate).certificates) {
      names.append(Certificate::getDisplayName(link.getIssuer()));
    }
    return names;
  } catch (const quori::signer::CertificateNotFoundException& e) {
    logInfo("Certificate listed without its chain - %v", std::string(e.what()));
  } catch (const quori::signer::CertificateSearchingException& e) {
    logInfo("Certificate listed without its chain - %v", std::string(e.what()));
  }
  return std::nullopt;
}

// Room for a listing of some hundreds of certificates and its answer.
constexpr std::size_t kListingHeap = 16 * 1024 * 1024;

}  // namespace

std::string ListCertificatesCommand::execute(Message* request) {
  // Every certificate listed makes many small objects.
  quori::reserveHeapWithHugePages(kListingHeap);
  // Both live until the answer has been sent.
  std::unique_ptr<Repository> repository;
  std::unique_ptr<Repository> chainRepository;
  answerWithErrorText(*this, "ListCertificatesCommand", [&](Json::Value& result) {
    const std::string kind = request->get(DictionaryFields::REPOSITORY_FIELD);
    const std::string provider = request->get(DictionaryFields::PROVIDER_FIELD);
    repository = openRepository(kind, provider);
    const bool withChain = kind != RepositoryTypes::REPO;
    // Certificates of one issuer share the chain above their issuer: it is
    // built once for all of them (a personal store may hold thousands).
    std::map<std::string, Json::Value> chainsByIssuer;
    repository->forEachCertificate(
        quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
          Json::Value chain;
          if (withChain) {
            if (!chainRepository) chainRepository = chainRepositoryFor(*repository);
            const std::string issuer = issuerKey(certificate);
            const auto known = chainsByIssuer.find(issuer);
            if (known != chainsByIssuer.end()) {
              chain = known->second;
            } else if (std::optional<Json::Value> built =
                           chainNames(*chainRepository, certificate)) {
              chain = chainsByIssuer.emplace(issuer, *built).first->second;
            }
          }
          result.append(certificateToJson(certificate, std::move(chain)));
        });
  });
  return "";
}

Json::Value ListCertificatesCommand::certificateToJson(const Certificate& certificate,
                                                       Json::Value chain) {
  const std::unique_ptr<CertificateDetail> detail = certificate.getDetail();
  Json::Value object(Json::objectValue);
  const std::string name = issuedTo(*detail);
  // The keys are this program's own texts: the answer refers to them rather
  // than copying them for every certificate of the listing.
  object[Json::StaticString("issuedTo")] = name;
  object[Json::StaticString("issuedBy")] = detail->issuerName;
  object[Json::StaticString("fingerprint")] = detail->fingerprint;
  // Each date is written once: the listing may hold thousands.
  const std::string begin = detail->validity.formatBegin(kDateTime);
  const std::string end = detail->validity.formatEnd(kDateTime);
  object[Json::StaticString("validFrom")] =
      dayOf(begin, [&](const char* f) { return detail->validity.formatBegin(f); });
  object[Json::StaticString("validUntil")] =
      dayOf(end, [&](const char* f) { return detail->validity.formatEnd(f); });
  object[Json::StaticString("serialNumber")] = convertBase(detail->serialNumber, 3);
  object[Json::StaticString("Alias")] = name;
  object[Json::StaticString("ValidoDe")] = begin;
  object[Json::StaticString("ValidoAte")] = end;
  object[Json::StaticString("EmitidoPor")] = detail->issuerName;
  if (!detail->keyUsage.empty()) {
    Json::Value& usages = object[Json::StaticString("Keyusage")];
    for (const std::string& usage : detail->keyUsage) usages.append(usage);
  }
  if (!chain.empty()) object[Json::StaticString("Chain")] = std::move(chain);
  object[Json::StaticString("Email")] = detail->email;
  object[Json::StaticString("IsICP")] = detail->holderKind != CertificateDetail::NO_HOLDER;
  if (const auto* person = detail->person()) {
    object[Json::StaticString("CPF")] = person->cpf;
  } else if (const auto* company = detail->company()) {
    object[Json::StaticString("CPF")] = company->responsibleCpf;
    object[Json::StaticString("CNPJ")] = company->cnpj;
  }
  object[Json::StaticString("TipoCertificado")] = detail->holderKind;
  object[Json::StaticString("OIDDiretiva")] = detail->icpType;
  return object;
}

std::unique_ptr<Repository> ListCertificatesCommand::openRepository(const std::string& kind,
                                                                    const std::string& provider) {
  return std::unique_ptr<Repository>(factory_->createRepository(kind, provider));
}

std::unique_ptr<Repository> ListCertificatesCommand::chainRepositoryFor(const Repository& listing) {
  if (dynamic_cast<const quori::signer::SystemRepository*>(&listing)) return listing.clone();
  return openChainRepository();
}

std::unique_ptr<Repository> ListCertificatesCommand::openChainRepository() {
  return std::unique_ptr<Repository>(factory_->createRepository(RepositoryTypes::CAPI, ""));
}

}  // namespace QuorivaneLibrary
