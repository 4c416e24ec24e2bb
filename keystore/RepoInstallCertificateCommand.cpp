/*
 * Installs an issued certificate next to the private key its request was made with, on a token or
 * in the user's keystore. Both ways share the field checks, the reading of the certificate and the
 * test for one already present; they differ in the secret asked for, in how the repository is
 * opened and in the install call. For the keystore, one lock spans everything from the reload to
 * the save, and the password must be handed over before the install.
 */
#include "keystore/RepoInstallCertificateCommand.h"

#include "ErrorIds.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/QuoriSignerFactory.h"
#include "host/RepositoryHolder.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateText.h"
#include "signer/KeyPairFileNotFoundException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace QuorivaneLibrary {

using quori::signer::Certificate;

namespace {

const CodedFailures kFailures{ErrorIds::GENERAL_FAILURE,
                              "Exception in RepoInstallCertificateCommand::execute", true};

// The member without its blanks and line feeds (carriage returns stay).
std::string withoutBlanksAndLineFeeds(std::string text) {
  // remove_if moves the kept characters to the front and erase drops the rest: "MIIC AB\nCD"
  // becomes "MIICABCD".
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
             text.end());
  return text;
}

}  // namespace

std::string RepoInstallCertificateCommand::execute(Message* request) {
  std::wstring secret;
  const WipeOnExit wipe(secret);
  RepositoryHolder repository("RepoInstallCertificateCommand");
  answerWithErrorObjects(*this, kFailures, [&](Json::Value& result) {
    const std::string member = request->get(DictionaryFields::CERTIFICATE_PEM_FIELD);
    if (member.empty()) {
      failWithErrorObject(
          ErrorIds::INVALID_PARAMETER,
          "Trasação RepoInstallCertificateCommand - Parâmetro(certificatePem) é obrigatório");
    }
    const std::string kind = request->get(DictionaryFields::REPOSITORY_FIELD);
    if (kind.empty()) {
      failWithErrorObject(
          ErrorIds::INVALID_PARAMETER,
          "Trasação RepoInstallCertificateCommand  - Parâmetro(repository) é obrigatório");
    }
    if (request->get(DictionaryFields::ALIAS_FIELD).empty()) {
      failWithErrorObject(
          ErrorIds::INVALID_PARAMETER,
          "Trasação RepoInstallCertificateCommande      - Parâmetro(alias) é obrigatório");
    }
    // Stripped before the form test, so that Base64 wrapped with line feeds is judged by its
    // characters alone.
    const std::string text = withoutBlanksAndLineFeeds(member);
    if (!hasBase64Form(text))
      failWithErrorObject(ErrorIds::INVALID_BASE64, "Base64 do certificado inválida");

    // The kind decides the prompt, and an unknown kind is refused before any prompt or repository.
    const bool token = kind == RepositoryTypes::PKCS11;
    if (token) {
      secret = askPin(tokenPinPrompt(*request), *request, EmptyEntry::GoesAsTyped);
    } else if (kind == RepositoryTypes::REPO) {
      secret = askPin(newEntryPasswordPrompt(), *request, EmptyEntry::Cancels);
    } else {
      failWithErrorObject(ErrorIds::UNSUPPORTED_REPOSITORY, "Repositório não suportado");
    }

    repository.reset(
        factory_->createRepository(kind, request->get(DictionaryFields::PROVIDER_FIELD)));
    const Certificate certificate = quori::signer::readRequestCertificate(text);
    // The keystore is opened, tested and changed as it is under its lock:
    // another host may have added the certificate since it was loaded.
    std::optional<quori::signer::ext::KeystoreLock> held;
    if (token) {
      repository.login(secret);
    } else {
      // The lock is kept in the optional outside this block, so it lasts through the presence test
      // and the install until the lambda ends. Held only in this block, it would let another host
      // change the keystore in between.
      held.emplace(asKeystore(*repository).lockAndReload());
      // For a new certificate this only remembers the password, which the install below then uses
      // for the entry. For one already in the keystore it opens the key, so a wrong password
      // throws before the presence test is reached.
      asKeystore(*repository).loginCertificate(certificate, secret);
    }

    if (alreadyPresent(*repository, certificate))
      failWithErrorObject(ErrorIds::ALREADY_PRESENT, "Certificado já existe.");

    if (token) {
      repository->installCertificate(certificate);
    } else {
      // Only the exact text "false" lifts the requirement; an empty value, "False" or "0" keeps
      // it.
      const bool requireCompleteChain =
          request->get(DictionaryFields::REQUIRE_COMPLETE_CHAIN_FIELD) != "false";
      // Without its pending key pair there is nothing to install.
      if (!asKeystore(*repository)
               .installCertificateRequireChain(certificate, requireCompleteChain)) {
        // ENOENT is passed directly because errno need not hold the reason at this point.
        throw quori::signer::ext::KeyPairFileNotFoundException(std::strerror(ENOENT));
      }
    }
    result = true;
  });
  return "";
}

}  // namespace QuorivaneLibrary
