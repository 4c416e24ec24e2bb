#include "host/DialogPrompts.h"

#include "ErrorIds.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriApplication.h"
#include "signer/PasswordText.h"

#include <stdexcept>

namespace QuorivaneLibrary {

namespace {

const char* const kCancelled = "Operação Cancelada.";

// A dialog error code, read as the standard conversion to int reads it:
// leading white space skipped, then a sign and the decimal digits that follow;
// what comes after them is ignored ("12abc" is 12, "7 " is 7). An id without
// leading digits, or one out of the range of int, fails with the conversion's
// own text. That failure leaves as std::runtime_error: the actions answer it
// as a failure of its own, and a handler of std::invalid_argument (which some
// actions keep for their own parameters) must not take it.
int dialogErrorCode(const std::string& id) {
  try {
    return std::stoi(id);
  } catch (const std::logic_error& e) {  // std::invalid_argument, std::out_of_range
    throw std::runtime_error(e.what());
  }
}

}  // namespace

void failWithErrorObject(int code, const std::string& text) {
  Json::Value detail(Json::objectValue);
  detail["id"] = std::to_string(code);
  detail["message"] = text;
  throw ParamExceptionJsonFormat(detail);
}

std::wstring typedSecret(const std::string& typed, EmptyEntry empty) {
  if (typed.size() > kMaxSecretLength || (typed.empty() && empty == EmptyEntry::Cancels)) {
    failWithErrorObject(ErrorIds::CANCELLED, kCancelled);
  }
  return quori::signer::widenPassword(typed);
}

std::wstring pinOfReply(Json::Value& reply, EmptyEntry empty) {
  if (!reply.isObject()) failWithErrorObject(ErrorIds::CANCELLED, kCancelled);
  static const std::string kResult = "result";
  static const std::string kError = "error";
  const Json::Value* result = reply.find(kResult.data(), kResult.data() + kResult.size());
  const Json::Value* error = reply.find(kError.data(), kError.data() + kError.size());
  if (result && result->isObject()) {
    const Json::Value& button = (*result)[DictionaryFields::PRESS_BUTTON_FIELD];
    if (button.isString() && button.asString() == DictionaryFields::IDCANCEL_VALUE)
      failWithErrorObject(ErrorIds::CANCELLED, kCancelled);
  }
  if (error && error->isObject()) {
    const std::string id = (*error)["id"].asString();
    if (!id.empty()) failWithErrorObject(dialogErrorCode(id), (*error)["message"].asString());
  }
  const Json::Value* pin =
      result && result->isObject()
          ? result->find(DictionaryFields::PIN_FIELD.data(),
                         DictionaryFields::PIN_FIELD.data() + DictionaryFields::PIN_FIELD.size())
          : nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (pin == nullptr || !pin->getString(&begin, &end))
    failWithErrorObject(ErrorIds::CANCELLED, kCancelled);
  std::string typed(begin, end);
  // The reply's own copy is wiped where it lies.
  wipeSecret(const_cast<char*>(begin), static_cast<std::size_t>(end - begin));
  try {
    std::wstring secret = typedSecret(typed, empty);
    wipeSecret(typed);
    return secret;
  } catch (...) {
    wipeSecret(typed);
    throw;
  }
}

std::wstring askPin(const PinPromptParams& prompt, const Json::Value& request, EmptyEntry empty) {
  Json::Value reply;
  QuoriApplication::getInstance()->executeCommand(prompt, request, reply);
  return pinOfReply(reply, empty);
}

std::wstring askPin(const PinConfirmationPromptParams& prompt, const Json::Value& request,
                    EmptyEntry empty) {
  Json::Value reply;
  QuoriApplication::getInstance()->executeCommand(prompt, request, reply);
  return pinOfReply(reply, empty);
}

std::wstring askPin(const PinPromptParams& prompt, Message& request, EmptyEntry empty) {
  return askPin(prompt, RequestRoot(request).get(), empty);
}

std::wstring askPin(const PinConfirmationPromptParams& prompt, Message& request, EmptyEntry empty) {
  return askPin(prompt, RequestRoot(request).get(), empty);
}

std::wstring askNewPassword(bool confirm, const char* label, const char* secondLabel, int policy) {
  SecretText typed(
      QuoriApplication::getInstance()->getUserPin(confirm, label, secondLabel, policy));
  return typedSecret(typed.get(), EmptyEntry::Cancels);
}

PinPromptParams tokenPinPrompt(Message& request) {
  PinPromptParams prompt;
  prompt.applyPasswordPolicy = "false";
  prompt.passwordPolicy = "";
  prompt.validatePassword =
      request.get(DictionaryFields::VALIDATE_PASSWORD_FIELD) == "false" ? "false" : "true";
  prompt.messageValidate = request.get(DictionaryFields::MESSAGE_VALIDATE_FIELD);
  if (prompt.messageValidate.empty()) prompt.messageValidate = "Senha incorreta";
  prompt.hideCancel = "false";
  prompt.repository = request.get(DictionaryFields::REPOSITORY_FIELD);
  prompt.provider = request.get(DictionaryFields::PROVIDER_FIELD);
  prompt.showConfirmation = "false";
  prompt.messageShowConfirmation = "";
  prompt.messageLabel = "Entre com o Senha:";
  prompt.pfxFile = "";
  return prompt;
}

}  // namespace QuorivaneLibrary
