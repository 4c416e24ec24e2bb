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

// The PIN of a reply of the dialog command ({"result": {"pin", "pressButton"}}
// or {"error": {"id", "message"}}), as typedSecret; every action reads its
// replies here. In this order: the cancel button ("result"."pressButton"
// "IDCANCEL") throws the cancel; an "error"."id" whose text is not empty
// throws ParamExceptionJsonFormat with that code and the text of
// "error"."message" ("" when missing), the id being read as std::stoi reads it
// (leading blanks, a sign and digits; the rest ignored); an id without leading
// digits or out of the int range throws std::runtime_error with the
// conversion's own text ("stoi"); no reply, and a reply without "result"."pin"
// text, throw the cancel. The reply's own copy of the PIN is wiped.
std::wstring pinOfReply(Json::Value& reply, EmptyEntry empty);

// Shows the prompt through the dialog command (request, the request being
// served, goes along) and reads the reply as pinOfReply. A reply that is no
// JSON object leaves as ParseException.
std::wstring askPin(const PinPromptParams& prompt, const Json::Value& request, EmptyEntry empty);
std::wstring askPin(const PinConfirmationPromptParams& prompt, const Json::Value& request,
                    EmptyEntry empty);
// The same with the request message, its root read where it lies.
std::wstring askPin(const PinPromptParams& prompt, Message& request, EmptyEntry empty);
std::wstring askPin(const PinConfirmationPromptParams& prompt, Message& request, EmptyEntry empty);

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
