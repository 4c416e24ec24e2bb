#include "commands/ListCertificatesCommand.h"

#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/QuoriSignerFactory.h"
#include "signer/BaseException.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/Repository.h"
#include "signer/StoreMask.h"

#include <exception>
#include <memory>

namespace QuorivaneLibrary {

using quori::signer::Certificate;
using quori::signer::CertificateDetail;
using quori::signer::Repository;

namespace {

const char* const kDate = "%d/%m/%Y";
const char* const kDateTime = "%d/%m/%Y %H:%M:%S";

// The subject's first common name; a subject without one is named as the
// detail names it (its last unit or organisation), so that it still lists.
std::string issuedTo(const Certificate& certificate, const CertificateDetail& detail) {
  try {
    return certificate.getCommonName();
  } catch (const quori::signer::BaseException&) {
    return detail.subjectName;
  }
}

}  // namespace

std::string ListCertificatesCommand::execute(Message* request) {
  bool failed = false;
  Json::Value answer;
  std::string errorText;
  Json::Value result;
  Message* out = nullptr;
  // Both live until the answer has been sent.
  std::unique_ptr<Repository> repository;
  std::unique_ptr<Repository> chainRepository;
  CommandResponseGuard guard(failed, answer, *this, errorText, result, out, CommandResponseGuard::Form::Text);
  try {
    const std::string kind = request->get(DictionaryFields::REPOSITORY_FIELD);
    const std::string provider = request->get(DictionaryFields::PROVIDER_FIELD);
    repository.reset(openRepository(kind, provider));
    const bool withChain = kind != RepositoryTypes::REPO;
    repository->forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
      if (withChain && !chainRepository) chainRepository.reset(openChainRepository());
      result.append(certificateToJson(certificate, chainRepository.get()));
    });
  } catch (const std::exception& e) {
    errorText = e.what();
    logInfo("Exception in ListCertificatesCommand::execute - %v", errorText);
    failed = true;
  } catch (...) {
    errorText.clear();
    logInfoText("Exception in ListCertificatesCommand::execute");
    failed = true;
  }
  return "";
}

Json::Value ListCertificatesCommand::certificateToJson(const Certificate& certificate, Repository* chainRepository) {
  const std::unique_ptr<CertificateDetail> detail = certificate.getDetail();
  Json::Value object(Json::objectValue);
  const std::string name = issuedTo(certificate, *detail);
  object["issuedTo"] = name;
  object["issuedBy"] = detail->issuerName;
  object["fingerprint"] = certificate.getFingerprint();
  object["validFrom"] = detail->validity.formatBegin(kDate);
  object["validUntil"] = detail->validity.formatEnd(kDate);
  object["serialNumber"] = convertBase(detail->serialNumber, 3);
  object["Alias"] = name;
  object["ValidoDe"] = detail->validity.formatBegin(kDateTime);
  object["ValidoAte"] = detail->validity.formatEnd(kDateTime);
  object["EmitidoPor"] = detail->issuerName;
  for (const std::string& usage : detail->keyUsage) object["Keyusage"].append(usage);
  if (chainRepository != nullptr) {
    // A certificate the stores cannot place (a token's own, say) is listed
    // without its chain rather than ending the whole listing.
    try {
      const Repository::Chain chain = chainRepository->getChain(certificate);
      for (const Certificate& link : chain.certificates) {
        object["Chain"].append(Certificate::getDisplayName(link.getIssuer()));
      }
    } catch (const quori::signer::CertificateNotFoundException& e) {
      logInfo("Certificate listed without its chain - %v", std::string(e.what()));
    } catch (const quori::signer::CertificateSearchingException& e) {
      logInfo("Certificate listed without its chain - %v", std::string(e.what()));
    }
  }
  object["Email"] = detail->email;
  object["IsICP"] = detail->holderKind != CertificateDetail::NO_HOLDER;
  if (const auto* person = detail->person()) {
    object["CPF"] = person->cpf;
  } else if (const auto* company = detail->company()) {
    object["CPF"] = company->responsibleCpf;
    object["CNPJ"] = company->cnpj;
  }
  object["TipoCertificado"] = detail->holderKind;
  object["OIDDiretiva"] = certificate.getIcpType();
  return object;
}

Repository* ListCertificatesCommand::openRepository(const std::string& kind, const std::string& provider) {
  QuoriSignerFactory factory;
  return factory.createRepository(kind, provider);
}

Repository* ListCertificatesCommand::openChainRepository() {
  QuoriSignerFactory factory;
  return factory.createRepository(RepositoryTypes::CAPI, "");
}

}  // namespace QuorivaneLibrary
