#include "keystore/ImportCertificateCommand.h"

#include "ErrorIds.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "host/CommandResponseGuard.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"
#include "host/RepositoryHolder.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/RepositoryAccessException.h"
#include "signer/StoreMask.h"
#include "signer/SystemRepository.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace QuorivaneLibrary {

using quori::signer::ArchiveRepository;
using quori::signer::Certificate;

namespace {

const char* const kGeneric = "Exception in ImportCertificateCommand::execute";
const char* const kLogLine = "Exception in ImportCertificateCommand::execute - %v";

// The wide texts of one run, wiped when it ends.
struct Secrets {
  std::wstring filePassword;
  std::wstring newPassword;
  ~Secrets() {
    wipeSecret(filePassword);
    wipeSecret(newPassword);
  }
};

}  // namespace

std::string ImportCertificateCommand::execute(Message* request) {
  // The target goes after the answer; the archive and the secrets with the run.
  RepositoryHolder target("ImportCertificateCommand");
  Secrets secrets;
  CommandAnswer<std::string> answer(*this, CommandResponseGuard::Form::ErrorObject);
  try {
    std::string kind = request->get(DictionaryFields::REPOSITORY_FIELD);
    // Refused before any dialog: "SOFTWARE" would lose the key with the run,
    // the token kinds need a module this action is not given.
    if (!kind.empty() && kind != RepositoryTypes::REPO && kind != RepositoryTypes::CAPI) {
      failWithErrorObject(ErrorIds::UNSUPPORTED_REPOSITORY, "Repositório não suportado");
    }
    const bool requireCompleteChain =
        request->get(DictionaryFields::REQUIRE_COMPLETE_CHAIN_FIELD) != "false";

    std::string path;
    SecretText password;
    QuoriApplication::getInstance()->getFileWithPassword(path, password.get(), 0);
    // A cancelled dialog, tested before any file is opened.
    if (path.empty() || password.get().empty()) throw ParamException("User cancelled operation.");
    secrets.filePassword = typedSecret(password.get(), EmptyEntry::Cancels);

    std::ifstream input(path, std::ios::binary);
    ArchiveRepository archive(input, L"");
    archive.login(secrets.filePassword);

    if (kind.empty()) kind = RepositoryTypes::REPO;
    target.reset(factory_->createRepository(kind, ""));

    if (anyAlreadyPresent(*target, archive))
      failWithErrorObject(ErrorIds::ALREADY_PRESENT, "Certificado já existe");

    secrets.newPassword =
        askNewPassword(true, "Defina a senha para o seu certificado", "Confirme a senha", 1);

    if (kind == RepositoryTypes::REPO) {
      quori::signer::ext::QuorivaneRepository& keystore = asKeystore(*target);
      // Tested again on the keystore as it is now, under its lock: another
      // host may have imported the same archive while the user typed.
      const quori::signer::ext::KeystoreLock held = keystore.lockAndReload();
      if (anyAlreadyPresent(keystore, archive))
        failWithErrorObject(ErrorIds::ALREADY_PRESENT, "Certificado já existe");
      // The archive's own CA certificates may complete the entry's chain too.
      std::vector<Certificate> authorities;
      archive.forEachCertificate(
          quori::signer::STORE_CA_CERTIFICATES,
          [&](const Certificate& certificate) { authorities.push_back(certificate); });
      keystore.addPrivateKeyEntry(archive, secrets.newPassword, requireCompleteChain, authorities);
    } else {
      auto* stores = dynamic_cast<quori::signer::SystemRepository*>(target.get());
      if (stores == nullptr) throw std::logic_error("The repository is not the certificate stores");
      // Tested again on "MY" as it is now, under its lock, which the import
      // keeps: another host may have imported the same archive while the
      // user typed, and a second import would leave a copy of the key behind.
      const quori::signer::SystemRepository::PersonalStoreLock held = stores->lockPersonalStore();
      if (anyAlreadyPresent(*stores, archive))
        failWithErrorObject(ErrorIds::ALREADY_PRESENT, "Certificado já existe");
      stores->importPkcs12(archive, true);
    }
    answer.result = "true";
  } catch (const ParamExceptionJsonFormat& e) {
    response_ = e.getJson();
    answer.failed = true;
  } catch (const quori::signer::RepositoryAccessException& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::ARCHIVE_LOGIN_FAILED, answer.errorText);
    logInfo(kLogLine, answer.errorText);
    answer.failed = true;
  } catch (const ParamException& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::INVALID_PARAMETER, answer.errorText);
    logInfoText(kGeneric);
    answer.failed = true;
  } catch (const std::exception& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::GENERAL_FAILURE, answer.errorText);
    logInfo(kLogLine, answer.errorText);
    answer.failed = true;
  } catch (...) {
    makeError(ErrorIds::GENERAL_FAILURE, kGeneric);
    logInfoText(kGeneric);
    answer.failed = true;
  }
  return "";
}

}  // namespace QuorivaneLibrary
