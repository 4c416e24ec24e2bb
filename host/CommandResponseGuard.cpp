/*
 * Turns the outcome of a command into one answer message, sent from the guard's destructor. The
 * guard holds references to the flag, error text and result, so it reads their state at scope end
 * and they must outlive it. answerWithErrorText() runs the work inside that scope and turns
 * exceptions into the failed state.
 */
#include "host/CommandResponseGuard.h"

#include "QuoriLog.h"
#include "host/Command.h"
#include "host/Receiver.h"

namespace QuorivaneLibrary {

CommandResponseGuard::CommandResponseGuard(bool& failed, Json::Value& answer, Command& command,
                                           std::string& errorText, std::string& result,
                                           Message*& out, Form form)
    : failed_(failed),
      answer_(answer),
      command_(command),
      errorText_(errorText),
      textResult_(&result),
      valueResult_(nullptr),
      out_(out),
      form_(form) {}

// Exactly one of textResult_ and valueResult_ is set; the destructor tells the two kinds of result
// apart by testing textResult_ for null.
CommandResponseGuard::CommandResponseGuard(bool& failed, Json::Value& answer, Command& command,
                                           std::string& errorText, Json::Value& result,
                                           Message*& out, Form form)
    : failed_(failed),
      answer_(answer),
      command_(command),
      errorText_(errorText),
      textResult_(nullptr),
      valueResult_(&result),
      out_(out),
      form_(form) {}

Json::Value CommandResponseGuard::errorValue() const {
  const Json::Value& detail = command_.response();
  // Only null, [] and {} count as empty; a scalar such as 0 or false is still sent as the detail.
  const bool detailEmpty =
      detail.isNull() || ((detail.isArray() || detail.isObject()) && detail.empty());
  switch (form_) {
    case Form::Text:
      return Json::Value(errorText_.empty() ? std::string("error") : errorText_);
    case Form::ErrorObject:
      return detail;
    case Form::ErrorObjectUnlessEmpty:
      return detailEmpty ? Json::Value("error") : detail;
    case Form::ErrorObjectWhenTextSet:
      return errorText_.empty() ? Json::Value("error") : detail;
  }
  return Json::Value("error");
}

CommandResponseGuard::~CommandResponseGuard() {
  try {
    // A result filled in part before the failure is not sent: the answer then holds the error
    // alone.
    if (failed_) {
      answer_[command_.errorKey] = errorValue();
    } else {
      // Moved, not copied: a result may be megabytes.
      answer_[command_.resultKey] =
          textResult_ ? Json::Value(*textResult_) : std::move(*valueResult_);
    }
    out_ = command_.toMessage(std::move(answer_));
    if (command_.receiver()) command_.receiver()->send(out_);
  } catch (...) {
    // Nothing may leave a destructor; without a sent answer the application
    // answers with a generic error.
    logInfoText("Answer could not be sent");
  }
}

namespace {

template <typename Result>
void answerWithErrorTextOf(Command& command, const char* commandName,
                           const std::function<void(Result&)>& work) {
  // Declared outside the try block, so the handlers can still set failed and errorText before its
  // destructor sends the answer.
  CommandAnswer<Result> answer(command, CommandResponseGuard::Form::Text);
  const std::string where = std::string("Exception in ") + commandName + "::execute";
  try {
    work(answer.result);
  } catch (const std::exception& e) {
    // Copied, since the guard reads the text after the exception object is gone.
    answer.errorText = e.what();
    logInfo((where + " - %v").c_str(), answer.errorText);
    answer.failed = true;
  } catch (...) {
    logInfoText(where.c_str());
    answer.failed = true;
  }
}

}  // namespace

void answerWithErrorText(Command& command, const char* commandName,
                         const std::function<void(Json::Value& result)>& work) {
  answerWithErrorTextOf<Json::Value>(command, commandName, work);
}

void answerWithErrorText(Command& command, const char* commandName,
                         const std::function<void(std::string& result)>& work) {
  answerWithErrorTextOf<std::string>(command, commandName, work);
}

}  // namespace QuorivaneLibrary
