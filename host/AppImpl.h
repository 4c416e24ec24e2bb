/*
 * Carries a browser request through the host: process() translates it and sends it through the
 * adapter, and response() turns the answer in the adapter's mailbox into text and ends the
 * exchange. init() has to come before read() and write(), which use the reader and writer it
 * chooses. The dialog methods get their entry points from factory_.
 */
#pragma once

#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace QuorivaneLibrary {

class ChannelAdapter;
class Message;
class ReadStrategy;
class Receiver;
class SimpleChannel;
class WriteStrategy;

class QuoriApplication::AppImpl {
 public:
  explicit AppImpl(QuoriApplication* owner);
  virtual ~AppImpl();
  virtual std::string write();
  virtual std::string response();
  // While an exchange is still pending this frees both messages, drops the new request and returns
  // false; the next call is accepted.
  virtual bool process(std::string request);
  virtual std::string getUserPin(bool confirm, const char* prompt, const char* label,
                                 int passwordPolicy);
  virtual std::string getFilePath(std::string initial);
  virtual std::string reservedDialog(std::string first, std::string second);
  virtual int setFingerPrintAndSerial(int fingerprint, int serial);
  virtual int setPasswordPolicy(int policy);
  virtual int getMultipleFilePaths(char* folderBuffer, char** fileList);
  // Updates the process-wide request of the JSON command from params and
  // originalMessage, whose long values go as their length and digest
  // (withLongValuesSummarised), and returns its compact text (also kept
  // process-wide).
  virtual std::string buildUiRequest(const std::string* params, const Json::Value& originalMessage);
  // Leaves reply untouched without an entry point or an answer; throws ParseException when the
  // answer is not a JSON object.
  virtual void executeCommand(const std::string* params, const Json::Value& originalMessage,
                              Json::Value& reply);
  virtual bool getFileWithPassword(std::string& path, std::string& password, int passwordPolicy);

  bool init(int argc, char** argv);
  std::string read();
  std::string emptyText() { return ""; }
  std::string programPath();
  std::size_t largestAnswer() const;

 private:
  QuoriApplication* owner_;
  // Must stay declared before the three pointers below, which the constructor fills from it in
  // declaration order.
  QuoriSignerFactory factory_;
  SimpleChannel* channel_;
  ChannelAdapter* adapter_;
  Receiver* receiver_;
  std::unique_ptr<ReadStrategy> reader_;
  std::unique_ptr<WriteStrategy> writer_;
  char** argv_ = nullptr;
  int argc_ = 0;
  std::string requestText_;
  std::unique_ptr<Message> pendingRequest_;
  std::unique_ptr<Message> pendingResponse_;
};

}  // namespace QuorivaneLibrary
