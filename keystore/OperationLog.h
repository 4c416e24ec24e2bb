// The log of one keystore operation: nested named sections, recorded values
// and messages in the order they happened, closed by the outcome. It is what
// the store's lastErrorText answers. Passwords and key bytes never go in.
#pragma once

#include <string>

class OperationLog {
 public:
  // Starts a fresh log for the operation called name.
  void begin(const std::string& name);
  // Closes the operation with "Success." or "Failed." and answers ok.
  bool finish(bool ok);

  void enterSection(const std::string& name);
  void leaveSection();
  void message(const std::string& text);
  void value(const std::string& name, const std::string& text);
  void value(const std::string& name, long long number);

  const std::string& text() const { return text_; }

  // Keeps a section open for the lifetime of the object.
  class Section {
   public:
    Section(OperationLog& log, const std::string& name) : log_(log) { log_.enterSection(name); }
    ~Section() { log_.leaveSection(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

   private:
    OperationLog& log_;
  };

 private:
  void line(const std::string& text);

  std::string text_;
  int depth_ = 0;
};
