// The PIN and password prompts the actions share, and the one way their
// answers are read. For every action: no reply or the cancel button is a
// cancel; an empty password is a cancel, while an empty token PIN goes to the
// token as typed (PIN pads take it on their own keys); a text over 2047 bytes
// (the dialog buffers hold 2048 with the terminator) is a cancel, never cut.
// Cancels leave as ParamExceptionJsonFormat with code 10 "Operação Cancelada.".
#pragma once

#include "PinConfirmationPromptParams.h"
#include "PinPromptParams.h"

#include <json/value.h>

#include <cstddef>
#include <string>

namespace QuorivaneLibrary {

class Message;

// What an empty entry means.
enum class EmptyEntry {
  Cancels,      // a password
  GoesAsTyped,  // a token PIN
};

// The longest PIN or password the dialog buffers hold.
constexpr std::size_t kMaxSecretLength = 2047;

// Throws ParamExceptionJsonFormat whose error object is {"id": code as
// decimal text, "message": text}.
[[noreturn]] void failWithErrorObject(int code, const std::string& text);

// The bytes the user typed, widened one by one (signer/PasswordText.h): a
// text over kMaxSecretLength bytes, and an empty one with Cancels, throw the
// cancel. The caller wipes typed.
std::wstring typedSecret(const std::string& typed, EmptyEntry empty);

// The PIN of a reply of the dialog command, as typedSecret. The cancel
// button, no reply and a reply without "result"."pin" text throw the cancel; a
// reply whose "error"."id" is not empty throws that code and "error"."message"
// (std::invalid_argument when the id is not a decimal integer). The reply's
// own copy of the PIN is wiped.
std::wstring pinOfReply(Json::Value& reply, EmptyEntry empty);

// Shows the prompt through the dialog command (request, the request being
// served, goes along) and reads the reply as pinOfReply. A reply that is no
// JSON object leaves as ParseException.
std::wstring askPin(const PinPromptParams& prompt, const Json::Value& request, EmptyEntry empty);
std::wstring askPin(const PinConfirmationPromptParams& prompt, const Json::Value& request,
                    EmptyEntry empty);

// A new password through the library's PIN entry (typed twice when confirm)
// after passing it the policy value. An empty answer (cancelled, no library,
// too long to fit) throws the cancel.
std::wstring askNewPassword(bool confirm, const char* label, const char* secondLabel, int policy);

// The "getPin" prompt of the token PIN: the request's "repository",
// "provider", "validatePassword" ("false" only when the request says exactly
// that) and "messageValidate" (else "Senha incorreta"), label "Entre com o
// Senha:".
PinPromptParams tokenPinPrompt(Message& request);

}  // namespace QuorivaneLibrary
