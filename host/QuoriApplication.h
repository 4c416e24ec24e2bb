#pragma once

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
  // The raw 16-byte MD5 digest of a text.
  virtual std::string md5(std::string text);
  virtual std::string programPath();

 private:
  QuoriApplication();
  AppImpl* impl_;
};

}  // namespace QuorivaneLibrary
