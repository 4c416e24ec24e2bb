// What the keystore actions (importCertificate, repoInstallCertificate,
// repoGenarateCsr, repoChangePassword, repoExportCertificate,
// repoRemoveCertificate) share: the keystore's password prompts, the test that
// a certificate is already present, the selection of keystore certificates by
// criteria and the Base64 form.
#pragma once

#include "PinConfirmationPromptParams.h"
#include "PinPromptParams.h"

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quori::signer {
class Certificate;
class Repository;
}  // namespace quori::signer

namespace quori::signer::ext {
class QuorivaneRepository;
}

namespace QuorivaneLibrary {

class Command;
class Message;

// The password policy handed to the dialog library (which enforces it): 8 to
// 12 characters with a lower-case letter, an upper-case letter and a digit.
extern const char* const kPasswordPolicyPattern;

// The "getPin" prompt of a keystore certificate's current password;
// showConfirmation asks the user to confirm the operation as well.
PinPromptParams currentPasswordPrompt(bool showConfirmation);

// The "getPinWithConfirmation" prompt of the password that is to protect a
// newly installed keystore entry (the policy applied).
PinConfirmationPromptParams newEntryPasswordPrompt();

// Whether the repository's end-entity certificates hold one with the same
// serial-number text and the same issuer display name as certificate (the
// fingerprint is not compared).
bool alreadyPresent(quori::signer::Repository& repository,
                    const quori::signer::Certificate& certificate);
// Whether any end-entity certificate of source is already present in target.
bool anyAlreadyPresent(quori::signer::Repository& target, quori::signer::Repository& source);

// The "criteria" of a request: the fingerprint (as getFingerprint writes it)
// and the decimal serial number of the certificates to act on.
class Criteria {
 public:
  // Reads the request's "criteria" object. One that is absent or no JSON
  // object fails in the JSON library (a standard exception); both members
  // empty throw code 6 "Critério deve conter um parâmetro (FingerPrint ou
  // Serial Number) de pesquisa".
  static Criteria read(Message& request);

  // The serial number (through command's base conversion, hexadecimal to
  // decimal) equals serialNumber, or else the fingerprint equals fingerprint.
  bool matches(Command& command, const quori::signer::Certificate& certificate) const;
  // The repository's end-entity certificates that match, in its order;
  // CertificateNotFoundException (describe()) when none does: nothing
  // selected is nothing done, a failure.
  std::vector<quori::signer::Certificate> select(Command& command,
                                                 quori::signer::Repository& repository) const;
  // "Serial Number: … Fingerprint: …" for the log.
  std::string describe() const;

 private:
  std::string fingerprint_;
  std::string serialNumber_;
};

// The keystore the factory made; std::logic_error for another repository.
quori::signer::ext::QuorivaneRepository& asKeystore(quori::signer::Repository& repository);
// How repoChangePassword, repoExportCertificate and repoRemoveCertificate
// answer a failure: an error object thrown is the answer's "error", any other
// standard exception answers "error" (no error object is made); both are
// logged as "Exception in <className>::execute - <text>". Anything else
// answers code 1 with genericMessage and logs genericLogLine.
struct LoggedFailures {
  const char* className;
  const char* genericMessage;
  const char* genericLogLine;
};
// execute() of such an action: the keystore of the run is made (a failure
// there is handled as any other) and kept until the answer has been sent;
// work acts on it and fills the result. The answer is the result, or the
// error object unless it is empty.
void answerOnKeystore(Command& command, const LoggedFailures& failures,
                      const std::function<void(quori::signer::ext::QuorivaneRepository& keystore,
                                               Json::Value& result)>& work);

// How repoInstallCertificate and repoGenarateCsr answer a failure, always with
// an error object: a token without room for the key has memoryFullCode and
// the token-memory text; a refused addition and any other standard exception
// code 1 and its text; an error object thrown is answered as it is; anything
// else code 1 and genericMessage, logged when logGeneric.
struct CodedFailures {
  int memoryFullCode;
  const char* genericMessage;
  bool logGeneric;
};
// execute() of such an action: work fills the result, as answerOnKeystore.
void answerWithErrorObjects(Command& command, const CodedFailures& failures,
                            const std::function<void(Json::Value& result)>& work);

// Longest text the Base64 test looks at; a longer one has no Base64 form here
// (certificates and requests are far smaller).
constexpr std::size_t kMaxBase64FormLength = 256 * 1024;

// Whether text, as a whole, is Base64: groups of four characters of the
// alphabet, the last group may end in "=" or "=="; the empty text is not.
// Linear, and false above kMaxBase64FormLength.
bool hasBase64Form(const std::string& text);

}  // namespace QuorivaneLibrary
