#include "host/AppImpl.h"

#include "LogValueText.h"
#include "QuoriSignerHostUI/QuoriSignerHostUI.h"
#include "SecretWipe.h"
#include "host/ChannelAdapter.h"
#include "host/JsonWrapper.h"
#include "host/ParseException.h"
#include "host/ReadFromConsoleChrome.h"
#include "host/ReadFromConsoleFireFox.h"
#include "host/ReadFromConsoleIE.h"
#include "host/Receiver.h"
#include "host/RequestLimits.h"
#include "host/RequestLogText.h"
#include "host/SimpleChannel.h"
#include "host/TranslatorMessage.h"
#include "host/WriteConsoleChrome.h"
#include "host/WriteConsoleFireFox.h"
#include "host/WriteConsoleIE.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>

namespace QuorivaneLibrary {

namespace {

using quori::ui::kDialogBufferSize;

// The JSON command's request object and its text, kept for the whole process
// (never deleted): members of one dialog stay in the next unless overwritten.
Json::Value& uiRequest() {
  static Json::Value* request = new Json::Value(Json::objectValue);
  return *request;
}

std::string& uiRequestText() {
  static std::string* text = new std::string();
  return *text;
}

// The command parameters of each dialog, after its name, in order.
const char* const kPinParams[] = {"applyPasswordPolicy",
                                  "passwordPolicy",
                                  "validatePassword",
                                  "messageValidate",
                                  "hideCancel",
                                  "repository",
                                  "provider",
                                  "showConfirmation",
                                  "messageShowConfirmation",
                                  "messageLabel",
                                  "pfxFile"};
const char* const kPinConfirmationParams[] = {"applyPasswordPolicy", "msgApplyPasswordPolicy",
                                              "passwordPolicy",      "hideCancel",
                                              "messageLabel",        "messageLabel2"};

// The text of a dialog buffer up to its first NUL, never past its last byte.
std::string bufferText(const char* buffer) {
  return std::string(buffer, strnlen(buffer, kDialogBufferSize - 1));
}

template <typename Proc>
Proc* entryPoint(void* address) {
  return reinterpret_cast<Proc*>(address);
}

}  // namespace

QuoriApplication::AppImpl::AppImpl(QuoriApplication* owner)
    : owner_(owner),
      channel_(factory_.getChannel()),
      adapter_(factory_.getChannelAdapter()),
      receiver_(factory_.getReceiver()) {}

QuoriApplication::AppImpl::~AppImpl() = default;

bool QuoriApplication::AppImpl::init(int argc, char** argv) {
  argc_ = argc;
  argv_ = argv;
  reader_.reset(new ReadFromConsoleChrome(argv, argc, owner_));
  writer_.reset(new WriteConsoleChrome(argv, argc, owner_));
  // Every argument, the program path included, may pick the flavour; the last
  // matching one wins, in any letter case.
  for (int i = 0; i < argc; ++i) {
    std::string upper = argv[i];
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "-FIREFOX") {
      reader_.reset(new ReadFromConsoleFireFox(argv, argc, owner_));
      writer_.reset(new WriteConsoleFireFox(argv, argc, owner_));
    } else if (upper == "-IE") {
      reader_.reset(new ReadFromConsoleIE(argv, argc, owner_));
      writer_.reset(new WriteConsoleIE(argv, argc, owner_));
    }
  }
  return true;
}

std::string QuoriApplication::AppImpl::read() {
  // Handed on, not copied: a request may be megabytes.
  requestText_ = reader_->read();
  return std::move(requestText_);
}

bool QuoriApplication::AppImpl::process(std::string request) {
  if (pendingRequest_ || pendingResponse_) {
    pendingRequest_.reset();
    pendingResponse_.reset();
    return false;
  }
  std::unique_ptr<TranslatorMessage> translator(factory_.createTranslator(request));
  pendingRequest_.reset(translator->translate(std::move(request)));
  adapter_->send(pendingRequest_.get());
  return true;
}

std::string QuoriApplication::AppImpl::response() {
  Message* answer = adapter_->lastMessage();
  if (answer && answer != pendingResponse_.get()) pendingResponse_.reset(answer);
  std::string text;
  if (pendingResponse_) {
    text = pendingResponse_->toString();
  } else {
    // A Command that ended without answering still gets the caller an answer.
    Json::Value error(Json::objectValue);
    error["error"] = "error";
    text = JsonWrapper::toCompactText(error);
  }
  if (pendingRequest_) {
    adapter_->receive(nullptr);
    pendingRequest_.reset();
    pendingResponse_.reset();
  }
  return text;
}

std::string QuoriApplication::AppImpl::write() { return writer_->write(); }

std::size_t QuoriApplication::AppImpl::largestAnswer() const {
  return writer_ ? writer_->largestAnswer() : kMaxBrowserMessageBytes;
}

std::string QuoriApplication::AppImpl::getUserPin(bool confirm, const char* prompt,
                                                  const char* label, int passwordPolicy) {
  setPasswordPolicy(passwordPolicy);
  void* proc = factory_.getUserPinProc(confirm);
  if (!proc) return "";
  char buffer[kDialogBufferSize] = {};
  if (confirm) {
    entryPoint<quori::ui::GetUserPinConfProc>(proc)(buffer, prompt ? prompt : "",
                                                    label ? label : "");
  } else {
    entryPoint<quori::ui::GetUserPinProc>(proc)(buffer, prompt ? prompt : "", label ? label : "");
  }
  std::string pin = bufferText(buffer);
  wipeSecret(buffer, sizeof buffer);
  return pin;
}

std::string QuoriApplication::AppImpl::getFilePath(std::string initial) {
  void* proc = factory_.getFilePathProc();
  if (!proc) return initial;
  char buffer[kDialogBufferSize] = {};
  // A proposed path that does not fit is not proposed at all, rather than cut.
  if (initial.size() < kDialogBufferSize) std::memcpy(buffer, initial.data(), initial.size());
  entryPoint<quori::ui::GetFilePathProc>(proc)(buffer);
  return bufferText(buffer);
}

std::string QuoriApplication::AppImpl::reservedDialog(std::string, std::string) { return ""; }

int QuoriApplication::AppImpl::setFingerPrintAndSerial(int fingerprint, int serial) {
  void* proc = factory_.setFingerPrintAndSerialProc();
  if (!proc) return 0;
  return entryPoint<quori::ui::SetFingerPrintAndSerialProc>(proc)(fingerprint, serial);
}

int QuoriApplication::AppImpl::setPasswordPolicy(int policy) {
  void* proc = factory_.setPasswordPolicyProc();
  if (!proc) return 0;
  return entryPoint<quori::ui::SetPasswordPolicyProc>(proc)(policy);
}

int QuoriApplication::AppImpl::getMultipleFilePaths(char* folderBuffer, char** fileList) {
  void* proc = factory_.getMultipleFilePathsProc();
  if (!proc) return 0;
  return entryPoint<quori::ui::GetMutipleFilePathsProc>(proc)(folderBuffer, fileList);
}

std::string QuoriApplication::AppImpl::buildUiRequest(const std::string* params,
                                                      const Json::Value& originalMessage) {
  Json::Value& request = uiRequest();
  const std::string name = params ? params[0] : "";
  const char* const* members = nullptr;
  size_t count = 0;
  if (name == "getPin") {
    members = kPinParams;
    count = std::size(kPinParams);
  } else if (name == "getPinWithConfirmation") {
    members = kPinConfirmationParams;
    count = std::size(kPinConfirmationParams);
  }
  if (members || name == "GetFileWithPassword") {
    request["messageParams"]["action"] = name;
    // A page's long texts (a provider, a message) show as the log shows
    // them: the prompt's own words are short.
    for (size_t i = 0; i < count; ++i) {
      request["messageParams"]["commandParams"][members[i]] = logValueText(params[i + 1]);
    }
  }
  // A document to sign is no business of the dialogs: it would be escaped
  // and copied on its way there.
  request["originalMessage"] = withLongValuesSummarised(originalMessage);
  uiRequestText() = JsonWrapper::toCompactText(request);
  return uiRequestText();
}

void QuoriApplication::AppImpl::executeCommand(const std::string* params,
                                               const Json::Value& originalMessage,
                                               Json::Value& reply) {
  void* proc = factory_.executeCommandProc();
  if (!proc) return;
  const std::string request = buildUiRequest(params, originalMessage);
  char* answer = nullptr;
  entryPoint<quori::ui::ExecuteCommandProc>(proc)(request.c_str(), &answer);
  if (!answer) return;
  // The library allocated the reply with new[]; it may hold a PIN. The host
  // wipes and deletes it, also when copying it fails.
  const size_t length = std::strlen(answer);
  const auto wipeAndDelete = [length](char* buffer) {
    wipeSecret(buffer, length);
    delete[] buffer;
  };
  std::unique_ptr<char[], decltype(wipeAndDelete)> owned(answer, wipeAndDelete);
  std::string text(answer, length);
  owned.reset();
  Json::Value parsed;
  const bool ok = JsonWrapper::parseObject(text, parsed);
  wipeSecret(text);
  // The reply's text is left out of the error: it may hold a PIN.
  if (!ok)
    throw ParseException("Error while parsing request: the dialog reply is not a JSON object");
  reply = std::move(parsed);
}

bool QuoriApplication::AppImpl::getFileWithPassword(std::string& path, std::string& password,
                                                    int passwordPolicy) {
  setPasswordPolicy(passwordPolicy);
  void* proc = factory_.getFileWithPasswordProc();
  if (!proc) return false;
  char pathBuffer[kDialogBufferSize] = {};
  char passwordBuffer[kDialogBufferSize] = {};
  entryPoint<quori::ui::GetFileWithPasswordProc>(proc)(pathBuffer, passwordBuffer);
  path = bufferText(pathBuffer);
  wipeSecret(password);
  password = bufferText(passwordBuffer);
  wipeSecret(passwordBuffer, sizeof passwordBuffer);
  return true;
}

std::string QuoriApplication::AppImpl::programPath() {
  return argc_ > 0 && argv_ && argv_[0] ? argv_[0] : "";
}

}  // namespace QuorivaneLibrary
