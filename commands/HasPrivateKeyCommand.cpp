#include "commands/HasPrivateKeyCommand.h"

#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"

#include <exception>
#include <stdexcept>

namespace QuorivaneLibrary {

namespace {

constexpr std::size_t kFingerprintDigits = 40;  // SHA-1

// Exactly the 40 hexadecimal digits of a SHA-1 fingerprint once blanks and
// colons are dropped; anything more, less or else would find a certificate
// the caller did not name.
bool isFingerprint(const std::string& text) {
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == ' ' || c == ':') continue;
    const char lower = static_cast<char>(c | 0x20);
    if (!((c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
    ++digits;
  }
  return digits == kFingerprintDigits;
}

}  // namespace

std::string HasPrivateKeyCommand::execute(Message* request) {
  answerWithErrorText(*this, "HasPrivateKeyCommand", [&](Json::Value& result) {
    quori::signer::SystemRepository stores;
    const std::string fingerprint = request->get(DictionaryFields::FINGERPRINT_FIELD);
    if (fingerprint.empty()) {
      throw ParamException(" Trasação hasPrivateKey - Parâmetro(fingerprint) é obrigatório");
    }
    if (!isFingerprint(fingerprint)) {
      throw std::invalid_argument(" Trasação hasPrivateKey - Parâmetro(fingerprint) inválido");
    }
    const quori::signer::Certificate certificate =
        stores.findByFingerprint(quori::signer::normalizeFingerprint(fingerprint));
    result = stores.hasPrivateKey(certificate);
  });
  return "";
}

}  // namespace QuorivaneLibrary
