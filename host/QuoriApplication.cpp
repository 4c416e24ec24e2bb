/*
 * Gives the process one application object whose calls are mostly forwarded to AppImpl, which
 * holds the working state. init sets up logging before it initialises AppImpl, and the request
 * cycle then runs through the same AppImpl. The prompt records are turned into text arrays and
 * join the general executeCommand.
 */
#include "host/QuoriApplication.h"

#include "LogConfiguration.h"
#include "QuoriLog.h"
#include "host/AppImpl.h"
#include "host/Md5Digest.h"

#include <easylogging++.h>

namespace QuorivaneLibrary {

QuoriApplication* QuoriApplication::getInstance() {
  // Initialised once, even with concurrent first calls. As the object is never deleted, it stays
  // usable while other static objects are destroyed at exit.
  static QuoriApplication* instance = new QuoriApplication();
  return instance;
}

// AppImpl receives this object while impl_ is still null, so its constructor must not call the
// forwarding methods.
QuoriApplication::QuoriApplication() : impl_(std::make_unique<AppImpl>(this)) {}
// Defined here because unique_ptr needs the complete AppImpl type to delete it.
QuoriApplication::~QuoriApplication() = default;

std::string QuoriApplication::emptyText() { return impl_->emptyText(); }

bool QuoriApplication::init(int argc, char** argv) {
  // argv[0] is read only when argc is positive; otherwise an empty program name is passed.
  configureLogging(argc > 0 ? argv[0] : "");
  // The logging library's arguments and default logger are touched only once logging has started.
  if (loggingStarted()) {
    el::Helpers::setArgs(argc, argv);
    setQuoriLogger(el::Loggers::getLogger("default"));
  }
  return impl_->init(argc, argv);
}

bool QuoriApplication::process(std::string request) { return impl_->process(std::move(request)); }
std::string QuoriApplication::response() { return impl_->response(); }
std::string QuoriApplication::read() { return impl_->read(); }
std::string QuoriApplication::write() { return impl_->write(); }
std::size_t QuoriApplication::largestAnswer() { return impl_->largestAnswer(); }
std::string QuoriApplication::md5(std::string text) { return md5Digest(text); }
std::string QuoriApplication::programPath() { return impl_->programPath(); }

std::string QuoriApplication::getUserPin(bool confirm, const char* prompt, const char* label,
                                         int passwordPolicy) {
  return impl_->getUserPin(confirm, prompt, label, passwordPolicy);
}

std::string QuoriApplication::getFilePath(std::string initial) {
  return impl_->getFilePath(std::move(initial));
}

std::string QuoriApplication::reservedDialog(std::string first, std::string second) {
  return impl_->reservedDialog(std::move(first), std::move(second));
}

int QuoriApplication::getMultipleFilePaths(char* folderBuffer, char** fileList) {
  return impl_->getMultipleFilePaths(folderBuffer, fileList);
}

int QuoriApplication::setPasswordPolicy(int policy) { return impl_->setPasswordPolicy(policy); }

int QuoriApplication::setFingerPrintAndSerial(int fingerprint, int serial) {
  return impl_->setFingerPrintAndSerial(fingerprint, serial);
}

bool QuoriApplication::getFileWithPassword(std::string& path, std::string& password,
                                           int passwordPolicy) {
  return impl_->getFileWithPassword(path, password, passwordPolicy);
}

// Both record overloads end here. As this one is virtual, an override also receives their calls.
void QuoriApplication::executeCommand(const std::string* params, const Json::Value& originalMessage,
                                      Json::Value& reply) {
  impl_->executeCommand(params, originalMessage, reply);
}

void QuoriApplication::executeCommand(const PinPromptParams& params,
                                      const Json::Value& originalMessage, Json::Value& reply) {
  // Keeps the array alive for the whole call, since only a pointer to its first text is passed,
  // without a length.
  const auto texts = params.texts();
  executeCommand(texts.data(), originalMessage, reply);
}

void QuoriApplication::executeCommand(const PinConfirmationPromptParams& params,
                                      const Json::Value& originalMessage, Json::Value& reply) {
  // The array's first text names the dialog, so it must keep the order that executeCommand expects
  // for this prompt.
  const auto texts = params.texts();
  executeCommand(texts.data(), originalMessage, reply);
}

}  // namespace QuorivaneLibrary
