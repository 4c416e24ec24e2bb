#include "keystore/RepoRemoveCertficateCommand.h"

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

#include <stdexcept>

namespace QuorivaneLibrary {

using quori::signer::Certificate;

namespace {

const char* const kLogLine = "Exception in RepoRemoveCertficateCommand::execute - %v";
const char* const kGeneric = "Exception in RepoRemoveCertficateCommand::execute";

}  // namespace

std::string RepoRemoveCertficateCommand::execute(Message* request) {
  bool failed = false;
  Json::Value answer;
  std::string errorText;
  Json::Value result;
  Message* out = nullptr;
  response_ = Json::Value();
  std::wstring currentPassword;
  const WipeOnExit wipe(currentPassword);
  RepositoryHolder repository("RepoRemoveCertficateCommand");
  CommandResponseGuard guard(failed, answer, *this, errorText, result, out,
                             CommandResponseGuard::Form::ErrorObjectUnlessEmpty);
  try {
    repository.reset(factory_->createRepository(RepositoryTypes::REPO, ""));
    quori::signer::ext::QuorivaneRepository& keystore = asKeystore(*repository);
    const std::string fingerprint = request->get(DictionaryFields::FINGERPRINT_FIELD);
    if (fingerprint.empty())
      failWithErrorObject(ErrorIds::INVALID_PARAMETER,
                          "Critério deve conter um parâmetro (FingerPrint) de pesquisa");

    currentPassword = askPin(currentPasswordPrompt(true), request->getJson(), EmptyEntry::Cancels);

    // The entry is found and opened with the password on the keystore as it
    // is under its lock, right before it goes: another host may have changed
    // its password or removed it since the keystore was loaded.
    const quori::signer::ext::KeystoreLock held = keystore.lockAndReload();
    const Certificate certificate =
        keystore.findByFingerprint(quori::signer::normalizeFingerprint(fingerprint));
    keystore.loginCertificate(certificate, currentPassword);
    // Nothing removed is a failure, not a success.
    if (!keystore.removeCertificate(certificate)) {
      throw std::runtime_error("Certificate not removed: Fingerprint: " +
                               certificate.getFingerprint());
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
    makeError(ErrorIds::GENERAL_FAILURE, kGeneric);
    logInfoText(kGeneric);
    failed = true;
  }
  return "";
}

}  // namespace QuorivaneLibrary
