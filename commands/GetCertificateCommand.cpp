/*
 * Looks a certificate up by serial number and answers its DER in Base64. The number is checked
 * first, then a repository is created, its personal store is walked to the end and distinct
 * matches are collected; just a single match gives a result. Failures are thrown as exceptions and
 * turned into an error answer within execute, so none leaves it.
 */
#include "commands/GetCertificateCommand.h"

#include "ErrorIds.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriSignerFactory.h"
#include "signer/Base64Text.h"
#include "signer/Certificate.h"
#include "signer/Repository.h"
#include "signer/StoreMask.h"

#include <exception>
#include <memory>
#include <vector>

namespace QuorivaneLibrary {

using quori::signer::Certificate;
using quori::signer::Repository;

std::string GetCertificateCommand::execute(Message* request) {
  // Deleted after the answer was sent.
  std::unique_ptr<Repository> repository;
  // Must stay declared after repository: locals are destroyed in reverse order, so answer goes
  // first.
  CommandAnswer<std::string> answer(*this, CommandResponseGuard::Form::ErrorObject);
  try {
    const std::string serialNumber = request->get(DictionaryFields::SERIAL_NUMBER_FIELD);
    if (serialNumber.empty()) throw ParamException("Parâmetro(serialNumber) é obrigatório");
    repository.reset(factory_->createRepository(request->get(DictionaryFields::REPOSITORY_FIELD),
                                                request->get(DictionaryFields::PROVIDER_FIELD)));
    std::vector<Certificate> matches;
    repository->forEachCertificate(
        quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
          // Compared as text, not as a number: "012" does not equal "12". The return leaves just
          // the lambda, for this certificate.
          if (convertBase(certificate.getSerialNumber(), 3) != serialNumber) return;
          // One certificate stored twice is still one match.
          for (const Certificate& match : matches) {
            if (match == certificate) return;
          }
          // Stored copies A, A, B leave A and B here, which is refused below; A, A leave one,
          // which is answered.
          matches.push_back(certificate);
        });
    if (matches.empty()) {
      throw ParamExceptionJsonFormat(
          makeError(ErrorIds::CERTIFICATE_NOT_FOUND, "Nao existe certificado para serial number"));
    }
    // Serial numbers are unique only per issuer: the number alone does not say
    // which of them is meant.
    if (matches.size() > 1) {
      // Same id as for no match, so only the message tells the two cases apart.
      throw ParamExceptionJsonFormat(makeError(ErrorIds::CERTIFICATE_NOT_FOUND,
                                               "Mais de um certificado com este número de série"));
    }
    answer.result = quori::signer::toBase64(matches.front().toDer());
  } catch (const ParamExceptionJsonFormat& e) {
    response_ = e.getJson();
    answer.failed = true;
  } catch (const std::exception& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::GENERAL_FAILURE, answer.errorText);
    logInfo("Exception in GetCertificateCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (...) {
    makeError(ErrorIds::GENERAL_FAILURE, "Exception in GetCertificateCommand::execute");
    logInfoText("Exception in GetCertificateCommand::execute");
    answer.failed = true;
  }
  // Empty on success and failure alike: the outcome travels through answer and response_.
  return "";
}

}  // namespace QuorivaneLibrary
