#include "keystore/RepoChangePasswordCommand.h"

#include "ErrorIds.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "host/CommandResponseGuard.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriSignerFactory.h"
#include "host/RepositoryHolder.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/StoreMask.h"

#include <vector>

namespace QuorivaneLibrary {

using quori::signer::Certificate;

namespace {

const char* const kLogLine = "Exception in RepoChangePasswordCommand::execute - %v";

}  // namespace

std::string RepoChangePasswordCommand::execute(Message* request) {
  bool failed = false;
  Json::Value answer;
  std::string errorText;
  Json::Value result;
  Message* out = nullptr;
  response_ = Json::Value();
  std::wstring currentPassword;
  std::wstring newPassword;
  const WipeOnExit wipe(currentPassword, newPassword);
  RepositoryHolder repository("RepoChangePasswordCommand");
  CommandResponseGuard guard(failed, answer, *this, errorText, result, out,
                             CommandResponseGuard::Form::ErrorObjectUnlessEmpty);
  try {
    repository.reset(factory_->createRepository(RepositoryTypes::REPO, ""));
    quori::signer::ext::QuorivaneRepository& keystore = asKeystore(*repository);
    const Criteria criteria = Criteria::read(*request);

    currentPassword = askPin(currentPasswordPrompt(false), request->getJson(), EmptyEntry::Cancels);
    newPassword =
        askNewPassword(true, "Entre com a nova senha do certificado", "Confirme a senha", 1);

    // Selected, opened and changed on the keystore as it is under its lock.
    const quori::signer::ext::KeystoreLock held = keystore.lockAndReload();
    std::vector<Certificate> matching;
    keystore.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
      if (criteria.matches(*this, certificate)) matching.push_back(certificate);
    });
    // Nothing selected is nothing done: a failure, not a success.
    if (matching.empty()) throw quori::signer::CertificateNotFoundException(criteria.describe());
    // Each change is saved at once: a failure keeps the changes made before it.
    for (const Certificate& certificate : matching) {
      keystore.loginCertificate(certificate, currentPassword);
      keystore.changePassword(certificate, currentPassword, newPassword);
    }
    result = true;
  } catch (const ParamExceptionJsonFormat& e) {
    response_ = e.getJson();
    logInfo(kLogLine, e.what());
    failed = true;
  } catch (const std::exception& e) {
    logInfo(kLogLine, e.what());
    failed = true;
  } catch (...) {
    makeError(ErrorIds::GENERAL_FAILURE, "Erro genérico em RepoChangePasswordCommand::execute");
    logInfoText("Exception in RepoChangePasswordCommand::execute");
    failed = true;
  }
  return "";
}

}  // namespace QuorivaneLibrary
