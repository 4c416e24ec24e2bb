#pragma once

#include "QuoriSignerHostUI/DialogProvider.h"

#include <string>
#include <vector>

namespace quori::ui {

// Answers every dialog call with the next line of a script file, in order:
//   a JSON string   the text typed or chosen (for the JSON command: the PIN);
//   null            cancel;
//   a JSON array    a path and its password (["path", "password"]);
//   a JSON object   the JSON command's reply as it stands;
//   anything else   handed back as it stands (a malformed reply);
//   no line left    no answer.
class ScriptedDialogs : public DialogProvider {
 public:
  ~ScriptedDialogs() override;

  // Uses the script at path; a path other than the current one starts again
  // from its first line. A file that cannot be read has no lines.
  void useScript(const std::string& path);

  DialogAnswer pin(const std::string&, const std::string&) override { return next(); }
  DialogAnswer confirmedPin(const std::string&, const std::string&) override { return next(); }
  DialogAnswer filePath(const std::string&) override { return next(); }
  DialogAnswer filePaths() override { return next(); }
  DialogAnswer fileWithPassword() override { return next(); }
  DialogAnswer command(const std::string&) override { return next(); }
  // A message asks nothing: it takes no line of the script.
  void inform(const std::string&, const std::string&) override {}

  // The answer one script line stands for.
  static DialogAnswer answerFor(const std::string& line);

 private:
  DialogAnswer next();
  void forgetLines();

  std::string path_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

}  // namespace quori::ui
