/*
 * Holds the steps that keystore commands share: the settings of password prompts, the test for
 * certificates already present, the choice of certificates by the request's criteria, and two
 * wrappers that run a command's work and turn its exceptions into an answer. Criteria::read takes
 * the search values from the request, and select then walks the personal store with matches.
 * answerOnKeystore also creates the repository that the work runs on, while answerWithErrorObjects
 * leaves that to the work.
 */
#include "keystore/KeystoreActions.h"

#include "ErrorIds.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/Command.h"
#include "host/CommandResponseGuard.h"
#include "host/DialogPrompts.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriSignerFactory.h"
#include "host/RepositoryHolder.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/MemoryDeviceFullException.h"
#include "signer/Repository.h"
#include "signer/StoreMask.h"

#include <stdexcept>

namespace QuorivaneLibrary {

using quori::signer::Certificate;
using quori::signer::Repository;

// The lookaheads demand a lower-case letter, an upper-case letter and a digit, in whatever order:
// "Abcdef12" fits, "abcdef12" does not. The pattern has no anchors, so the limit of 12 holds only
// where the whole text is matched.
const char* const kPasswordPolicyPattern =
    "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";

// For a password that exists already: the policy pattern is filled in, but its switch is "false".
// The switches are the texts "true" and "false", not booleans.
PinPromptParams currentPasswordPrompt(bool showConfirmation) {
  PinPromptParams prompt;
  prompt.applyPasswordPolicy = "false";
  prompt.passwordPolicy = kPasswordPolicyPattern;
  prompt.validatePassword = "true";
  prompt.messageValidate = "Senha incorreta";
  prompt.hideCancel = "false";
  prompt.repository = RepositoryTypes::REPO;
  prompt.provider = "";
  prompt.showConfirmation = showConfirmation ? "true" : "false";
  prompt.messageShowConfirmation = "Deseja realmente executar esta operação";
  prompt.messageLabel = "Entre com a senha atual do certificado";
  prompt.pfxFile = "";
  return prompt;
}

// For a password still to be chosen, so here the policy switch is "true" and the message spells
// out the same rule as the pattern; a change to one needs the other changed too.
PinConfirmationPromptParams newEntryPasswordPrompt() {
  PinConfirmationPromptParams prompt;
  prompt.applyPasswordPolicy = "true";
  prompt.msgApplyPasswordPolicy =
      "A senha deve conter de 8 a 12 caracteres com letras \n"
      "maiúsculas, minúsculas e números. O componente diferencia letras\n"
      "maiúsculas de minúsculas para acessar o certificado.";
  prompt.passwordPolicy = kPasswordPolicyPattern;
  prompt.hideCancel = "true";
  prompt.messageLabel = "Defina a senha para o seu certificado";
  prompt.messageLabel2 = "Confirme o Senha:";
  return prompt;
}

// A serial number is unique only within its issuer, so both must agree. A renewed certificate with
// a new serial number therefore counts as absent.
bool alreadyPresent(Repository& repository, const Certificate& certificate) {
  // The texts a certificate's detail carries, without building the detail.
  const std::string serial = certificate.getSerialNumber();
  const std::string issuer = Certificate::getDisplayName(certificate.getIssuer());
  bool present = false;
  repository.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& other) {
    // The callback returns nothing that could end the walk; after a hit the flag merely spares the
    // comparisons.
    if (!present && other.getSerialNumber() == serial &&
        Certificate::getDisplayName(other.getIssuer()) == issuer) {
      present = true;
    }
  });
  return present;
}

// One shared certificate is enough for true, and a source without personal certificates gives
// false. The target is walked once for each source certificate. The result holds only for that
// moment, which is why ImportCertificateCommand asks again under the store's lock.
bool anyAlreadyPresent(Repository& target, Repository& source) {
  bool present = false;
  source.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
    if (alreadyPresent(target, certificate)) present = true;
  });
  return present;
}

Criteria Criteria::read(Message& request) {
  // The request is read where it lies: it may carry megabytes.
  const RequestRoot root(request);
  const Json::Value* member = JsonWrapper::findMember(root.get(), DictionaryFields::CRITERIA_FIELD);
  static const Json::Value kAbsent("");
  // A reference, not a copy: when the member is present it points into the request's own tree, so
  // root has to stay alive while it is read.
  const Json::Value& criteria = member ? *member : kAbsent;
  // Member access on anything but an object (also the "" of an absent
  // member) fails in the JSON library.
  Criteria read;
  // A field missing from the object reads as null, whose text is "", so absent and empty fields
  // are treated alike.
  read.fingerprint_ = criteria[DictionaryFields::FINGERPRINT_FIELD].asString();
  read.serialNumber_ = criteria[DictionaryFields::SERIAL_NUMBER_FIELD].asString();
  // One of the two values is enough. With both empty, matches could not accept a single
  // certificate.
  if (read.fingerprint_.empty() && read.serialNumber_.empty()) {
    failWithErrorObject(
        ErrorIds::INVALID_PARAMETER,
        "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa");
  }
  return read;
}

// Either value suffices: if the serial number names one certificate and the fingerprint another,
// both match. An empty value is skipped. The serial number is compared in the form convertBase
// gives it, not in the raw form that alreadyPresent uses.
bool Criteria::matches(Command& command, const Certificate& certificate) const {
  if (!serialNumber_.empty() &&
      command.convertBase(certificate.getSerialNumber(), 3) == serialNumber_)
    return true;
  return !fingerprint_.empty() && certificate.getFingerprint() == fingerprint_;
}

std::vector<Certificate> Criteria::select(Command& command, Repository& repository) const {
  std::vector<Certificate> matching;
  repository.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
    if (matches(command, certificate)) matching.push_back(certificate);
  });
  // Callers thus get at least one certificate or an exception that carries the values searched
  // for.
  if (matching.empty()) throw quori::signer::CertificateNotFoundException(describe());
  return matching;
}

std::string Criteria::describe() const {
  return "Serial Number: " + serialNumber_ + " Fingerprint: " + fingerprint_;
}

// The reference is only borrowed: the repository stays with its holder, which must outlive it.
quori::signer::ext::QuorivaneRepository& asKeystore(Repository& repository) {
  auto* keystore = dynamic_cast<quori::signer::ext::QuorivaneRepository*>(&repository);
  if (keystore == nullptr) throw std::logic_error("The repository is not the keystore");
  return *keystore;
}

void answerOnKeystore(Command& command, const LoggedFailures& failures,
                      const std::function<void(quori::signer::ext::QuorivaneRepository& keystore,
                                               Json::Value& result)>& work) {
  // Declared before the answer and so destroyed after it: the repository is still there while the
  // answer is finished.
  RepositoryHolder repository(failures.className);
  CommandAnswer<Json::Value> answer(command, CommandResponseGuard::Form::ErrorObjectUnlessEmpty);
  const std::string logLine = std::string("Exception in ") + failures.className + "::execute - %v";
  try {
    // Created inside the try block, so that a failure to open the keystore is handled like a
    // failure of the work.
    repository.reset(command.factory()->createRepository(RepositoryTypes::REPO, ""));
    work(asKeystore(*repository), answer.result);
  } catch (const ParamExceptionJsonFormat& e) {
    command.response() = e.getJson();
    logInfo(logLine.c_str(), e.what());
    answer.failed = true;
  } catch (const std::exception& e) {
    // Unlike the branches around it, this one sets no error on the command; the text goes to the
    // log.
    logInfo(logLine.c_str(), e.what());
    answer.failed = true;
  } catch (...) {
    command.makeError(ErrorIds::GENERAL_FAILURE, failures.genericMessage);
    logInfoText(failures.genericLogLine);
    answer.failed = true;
  }
}

void answerWithErrorObjects(Command& command, const CodedFailures& failures,
                            const std::function<void(Json::Value& result)>& work) {
  CommandAnswer<Json::Value> answer(command, CommandResponseGuard::Form::ErrorObjectUnlessEmpty);
  try {
    // The handlers below run from the specific to the general, as the first one that fits wins: a
    // full device gets the caller's own code before the general handlers can take it.
    work(answer.result);
  } catch (const quori::signer::MemoryDeviceFullException&) {
    command.makeError(
        failures.memoryFullCode,
        "O dispositivo criptográfico não possui memória suficiente paera efetuar a operação.");
    answer.failed = true;
  } catch (const quori::signer::CertificateAdditionException& e) {
    command.makeError(ErrorIds::GENERAL_FAILURE, e.what());
    answer.failed = true;
  } catch (const ParamExceptionJsonFormat& e) {
    command.response() = e.getJson();
    answer.failed = true;
  } catch (const std::exception& e) {
    command.makeError(ErrorIds::GENERAL_FAILURE, e.what());
    answer.failed = true;
  } catch (...) {
    command.makeError(ErrorIds::GENERAL_FAILURE, failures.genericMessage);
    if (failures.logGeneric) logInfoText(failures.genericMessage);
    answer.failed = true;
  }
}

bool hasBase64Form(const std::string& text) {
  const std::size_t size = text.size();
  // The empty text has to be ruled out first, as 0 is a multiple of 4. What passes has at least
  // four characters, so the look at the last two below stays in range.
  if (size == 0 || size % 4 != 0 || size > kMaxBase64FormLength) return false;
  const auto inAlphabet = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  // Padding: none, "=" or "==" at the very end, after at least two characters
  // of the last group.
  std::size_t padding = 0;
  // "QUI=" has padding 1 and "QQ==" 2. "Q===" also counts as 2, and the loop then refuses its
  // second character, an "=" outside the alphabet. Line breaks and spaces are refused the same
  // way.
  if (text[size - 1] == '=') padding = text[size - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < size - padding; ++i) {
    if (!inAlphabet(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace QuorivaneLibrary
