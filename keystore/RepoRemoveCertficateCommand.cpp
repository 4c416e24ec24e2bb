#include "keystore/RepoRemoveCertficateCommand.h"

#include "ErrorIds.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/Certificate.h"

#include <stdexcept>

namespace QuorivaneLibrary {

using quori::signer::Certificate;
using quori::signer::ext::QuorivaneRepository;

namespace {

const LoggedFailures kFailures{"RepoRemoveCertficateCommand",
                               "Exception in RepoRemoveCertficateCommand::execute",
                               "Exception in RepoRemoveCertficateCommand::execute"};

}  // namespace

std::string RepoRemoveCertficateCommand::execute(Message* request) {
  std::wstring currentPassword;
  const WipeOnExit wipe(currentPassword);
  answerOnKeystore(*this, kFailures, [&](QuorivaneRepository& keystore, Json::Value& result) {
    const std::string fingerprint = request->get(DictionaryFields::FINGERPRINT_FIELD);
    if (fingerprint.empty())
      failWithErrorObject(ErrorIds::INVALID_PARAMETER,
                          "Critério deve conter um parâmetro (FingerPrint) de pesquisa");

    currentPassword = askPin(currentPasswordPrompt(true), *request, EmptyEntry::Cancels);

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
  });
  return "";
}

}  // namespace QuorivaneLibrary
