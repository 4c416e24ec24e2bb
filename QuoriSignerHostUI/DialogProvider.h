#pragma once

#include "QuoriSignerHostUI/DialogAnswer.h"

#include <string>

namespace quori::ui {

// The source of the user's answers: a script (tests, automation) or the
// interactive dialogs.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual DialogAnswer pin(const std::string& prompt, const std::string& label) = 0;
  virtual DialogAnswer confirmedPin(const std::string& prompt, const std::string& confirmLabel) = 0;
  virtual DialogAnswer filePath(const std::string& initial) = 0;
  // The chosen files as full paths separated by "|".
  virtual DialogAnswer filePaths() = 0;
  virtual DialogAnswer fileWithPassword() = 0;
  // The JSON command: Text is the PIN, Pair a path with its password,
  // Verbatim a reply text as it stands, None no reply.
  virtual DialogAnswer command(const std::string& request) = 0;
  // A message the user only reads (nothing is answered).
  virtual void inform(const std::string& text, const std::string& caption) = 0;
};

}  // namespace quori::ui
