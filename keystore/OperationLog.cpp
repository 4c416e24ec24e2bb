/*
 * Builds the log as plain text, one line per event, indented two spaces per open section; begin
 * wipes the previous operation's text and finish adds the outcome.
 */
#include "keystore/OperationLog.h"

void OperationLog::begin(const std::string& name) {
  text_.clear();
  depth_ = 0;
  enterSection(name);
}

bool OperationLog::finish(bool ok) {
  // Set to 1 whatever is still open, so the outcome sits directly under the operation's name.
  depth_ = 1;
  line(ok ? "Success." : "Failed.");
  depth_ = 0;
  return ok;
}

void OperationLog::enterSection(const std::string& name) {
  line(name + ":");
  ++depth_;
}

void OperationLog::leaveSection() {
  if (depth_ > 0) --depth_;
}

void OperationLog::message(const std::string& text) { line(text); }

void OperationLog::value(const std::string& name, const std::string& text) {
  line(name + ": " + text);
}

void OperationLog::value(const std::string& name, long long number) {
  line(name + ": " + std::to_string(number));
}

void OperationLog::line(const std::string& text) {
  text_.append(static_cast<size_t>(depth_) * 2, ' ');
  text_ += text;
  text_ += '\n';
}
