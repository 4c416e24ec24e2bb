/*
 * Turns a request for a new key pair into the Base64 text of its certificate request. The command
 * checks the request's fields first, asks for the PIN when the kind is PKCS11, and only then makes
 * the repository, logs in and has it create the key pair and the request. A malformed request is
 * therefore refused before the user sees a dialog or a key exists. The key length is parsed in 32
 * bits and then tested again against the lengths that can be requested.
 */
#include "keystore/RepoGenerateCSRCommand.h"

#include "ErrorIds.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "Utf8Wide.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/QuoriSignerFactory.h"
#include "host/RepositoryHolder.h"
#include "keystore/KeystoreActions.h"
#include "signer/CertificateRequest.h"
#include "signer/HardwareRepository.h"
#include "signer/PasswordText.h"
#include "signer/Repository.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace QuorivaneLibrary {

namespace {

const CodedFailures kFailures{ErrorIds::DEVICE_MEMORY_FULL,
                              " Generic exception in RepoGenerateCSRCommand", false};

}  // namespace

unsigned long RepoGenerateCSRCommand::parseKeyLength(const std::string& text) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The sign is only remembered here and applied at the end, so the range test below sees the
  // plain magnitude.
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t first = i;
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturates one above the largest value, so the product stays in range.
    magnitude = std::min(magnitude * 10 + static_cast<unsigned>(text[i] - '0'), kLargest + 1);
  }
  // No digit was read: an empty text, blanks alone, a lone sign and "abc" all end here, while
  // "2048abc" gives 2048.
  if (i == first) throw std::invalid_argument("invalid stoul argument");
  // Tested before the sign is applied: "4294967296" throws, but "-4294965248" passes and gives
  // 4294967296 - 4294965248 = 2048. The mask below brings "-0" back from 4294967296 to 0.
  if (magnitude > kLargest) throw std::out_of_range("stoul argument out of range");
  // A minus sign negates in the unsigned range, as the standard reading does.
  return static_cast<unsigned long>(negative ? (kLargest + 1 - magnitude) & kLargest : magnitude);
}

std::string RepoGenerateCSRCommand::execute(Message* request) {
  std::wstring pin;
  // The lambda below captures by reference, so the PIN it stores is the very string this guard
  // covers, also when an exception ends the lambda.
  const WipeOnExit wipe(pin);
  RepositoryHolder repository("RepoGenerateCSRCommand");
  answerWithErrorObjects(*this, kFailures, [&](Json::Value& result) {
    const std::string kind = request->get(DictionaryFields::REPOSITORY_FIELD);
    if (kind.empty())
      failWithErrorObject(ErrorIds::INVALID_PARAMETER,
                          "Trasação GenerateCSRCommand - Parâmetro(repository) é obrigatório");
    if (request->get(DictionaryFields::HASH_FIELD).empty()) {
      failWithErrorObject(ErrorIds::INVALID_PARAMETER,
                          "Trasação GenerateCSRCommand - Parâmetro(hash) é obrigatório");
    }
    const std::string alias = request->get(DictionaryFields::ALIAS_FIELD);
    if (alias.empty())
      failWithErrorObject(ErrorIds::INVALID_PARAMETER,
                          "Trasação GenerateCSRCommand - Parâmetro(alias) é obrigatório");
    const unsigned long keyLength =
        parseKeyLength(request->get(DictionaryFields::KEY_LENGTH_FIELD));
    // The lengths createCsr accepts; anything else is refused before any dialog.
    if (!quori::signer::isRequestKeyLength(keyLength)) {
      failWithErrorObject(ErrorIds::INVALID_PARAMETER,
                          "Trasação GenerateCSRCommand - Parâmetro(keyLength) inválido");
    }
    // The in-memory repository would lose the key with the run.
    if (kind == IssuingTypes::SOFTWARE)
      failWithErrorObject(ErrorIds::UNSUPPORTED_REPOSITORY, "Repositório não suportado");
    if (!quori::isUtf8(alias)) throw std::range_error("wstring_convert::from_bytes");

    const bool token = kind == RepositoryTypes::PKCS11;
    if (token) pin = askPin(tokenPinPrompt(*request), *request, EmptyEntry::GoesAsTyped);

    // Made only after the prompt, so nothing has been opened yet if askPin throws.
    repository.reset(
        factory_->createRepository(kind, request->get(DictionaryFields::PROVIDER_FIELD)));
    if (token) {
      repository.login(pin);
      quori::signer::tokenHashing = true;
      // The cast gives null for a repository that is no HardwareRepository, and the test is then
      // skipped. It has to stand before createDefaultCsr, so that a refused length leaves no new
      // key pair on the token.
      auto* hardware = dynamic_cast<quori::signer::HardwareRepository*>(repository.get());
      if (hardware && keyLength >= 2048 && hardware->getRsaKeySizeClass() == 1) {
        failWithErrorObject(ErrorIds::INVALID_PARAMETER,
                            "Key length not suported by hardware version.");
      }
    }
    // The label goes to the token as the bytes of its UTF-8 text.
    const auto csr = repository->createDefaultCsr(quori::signer::widenPassword(alias),
                                                  static_cast<unsigned>(keyLength));
    const std::string text = quori::signer::csrToBase64(csr);
    if (!hasBase64Form(text))
      failWithErrorObject(ErrorIds::INVALID_BASE64, "Base64 gerado pelo sistema inválido");
    result = text;
  });
  return "";
}

}  // namespace QuorivaneLibrary
