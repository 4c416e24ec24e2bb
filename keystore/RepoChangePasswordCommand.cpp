#include "keystore/RepoChangePasswordCommand.h"

#include "SecretWipe.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"

namespace QuorivaneLibrary {

using quori::signer::ext::QuorivaneRepository;

namespace {

const LoggedFailures kFailures{"RepoChangePasswordCommand",
                               "Erro genérico em RepoChangePasswordCommand::execute",
                               "Exception in RepoChangePasswordCommand::execute"};

}  // namespace

std::string RepoChangePasswordCommand::execute(Message* request) {
  std::wstring currentPassword;
  std::wstring newPassword;
  const WipeOnExit wipe(currentPassword, newPassword);
  answerOnKeystore(*this, kFailures, [&](QuorivaneRepository& keystore, Json::Value& result) {
    const Criteria criteria = Criteria::read(*request);

    currentPassword = askPin(currentPasswordPrompt(false), *request, EmptyEntry::Cancels);
    newPassword =
        askNewPassword(true, "Entre com a nova senha do certificado", "Confirme a senha", 1);

    // Selected and changed on the keystore as it is under its lock, all or
    // none: changePassword opens every selected entry with the current
    // password before any changes, and saves the keystore once.
    const quori::signer::ext::KeystoreLock held = keystore.lockAndReload();
    keystore.changePassword(criteria.select(*this, keystore), currentPassword, newPassword);
    result = true;
  });
  return "";
}

}  // namespace QuorivaneLibrary
