#pragma once

#include "PinConfirmationPromptParams.h"
#include "PinPromptParams.h"

#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

namespace QuorivaneLibrary {

// The process-wide application object: one request cycle per run
// (init, read, process, write) and the dialog calls the Commands use.
class QuoriApplication {
 public:
  class AppImpl;

  // Created on first use, never destroyed.
  static QuoriApplication* getInstance();

  virtual ~QuoriApplication();
  virtual std::string emptyText();
  // Logging set-up and choice of the console framing; always true.
  virtual bool init(int argc, char** argv);
  // Translates the request and dispatches it; the answer is then pending.
  virtual bool process(std::string request);
  // The compact text of the pending answer.
  virtual std::string response();
  virtual std::string read();
  virtual std::string write();
  // The largest answer, in bytes, that reaches the caller whole in this
  // run's framing (a browser's limit, kMaxBrowserMessageBytes, unless the
  // request came on the command line); a larger one is replaced by an error
  // when written. Before init, the browser's limit.
  virtual std::size_t largestAnswer();
  // The raw 16-byte MD5 digest of a text.
  virtual std::string md5(std::string text);

  // Dialogs of the dialog library. When the library or the entry point is
  // missing nothing is shown and each call gives its empty result (below).
  // PINs and passwords come back in plain strings: wipe them with wipeSecret
  // (host/SecretWipe.h) when done, and never log them.

  // Passes passwordPolicy to the library, then asks for a PIN or password
  // ("GetUserPinConf" with a confirming second entry when confirm, else
  // "GetUserPin"). "" when cancelled or without the library.
  virtual std::string getUserPin(bool confirm, const char* prompt, const char* label,
                                 int passwordPolicy);
  // The file the user chose, initial being the proposed path ("" when
  // cancelled). A proposed path of 2048 bytes or more is not proposed.
  // Without the library: initial, unchanged.
  virtual std::string getFilePath(std::string initial);
  // Reserved: always "", shows nothing.
  virtual std::string reservedDialog(std::string first, std::string second);
  // Several files of one folder. folderBuffer: 2048 zeroed bytes, receives the
  // folder (ending in "/"); *fileList must be null on entry and receives the
  // chosen files separated by "|", or stays null when the user cancelled. The
  // list belongs to the library (valid until the next such call): copy it,
  // never release it. Returns the library's result, 0 without the library.
  virtual int getMultipleFilePaths(char* folderBuffer, char** fileList);
  // The library's result, 0 without the library.
  virtual int setPasswordPolicy(int policy);
  virtual int setFingerPrintAndSerial(int fingerprint, int serial);
  virtual std::string programPath();
  // Passes passwordPolicy to the library, then lets the user choose a file and
  // type its password; both "" when cancelled. True once the dialog was shown;
  // false (path and password unchanged) without the library.
  virtual bool getFileWithPassword(std::string& path, std::string& password, int passwordPolicy);
  // The JSON command of the dialog library. params[0] names the dialog:
  // "getPin" (params must hold 12 texts, see PinPromptParams),
  // "getPinWithConfirmation" (7 texts, see PinConfirmationPromptParams) or
  // "GetFileWithPassword" (1 text). The request object is kept for the whole
  // process: members of an earlier dialog stay unless overwritten.
  // originalMessage is sent along (pass the request being served) with its
  // long values summarised (withLongValuesSummarised): a document to sign
  // never reaches the library. reply receives the library's answer:
  // "result"."pressButton" == "IDCANCEL" when cancelled, a non-empty
  // "error"."id" with "error"."message" when the dialog failed, else
  // "result"."pin". reply stays untouched without the library or when the
  // library sends no answer.
  // Throws ParseException when the answer is not a JSON object: a Command
  // must catch it (it is no std::exception) and answer with an error.
  virtual void executeCommand(const std::string* params, const Json::Value& originalMessage,
                              Json::Value& reply);

  // executeCommand with a prompt record.
  void executeCommand(const PinPromptParams& params, const Json::Value& originalMessage,
                      Json::Value& reply);
  void executeCommand(const PinConfirmationPromptParams& params, const Json::Value& originalMessage,
                      Json::Value& reply);

 private:
  QuoriApplication();
  std::unique_ptr<AppImpl> impl_;
};

}  // namespace QuorivaneLibrary
