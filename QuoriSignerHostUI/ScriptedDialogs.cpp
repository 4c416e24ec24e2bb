/*
 * Answers dialogs from a script file, one line per answer. The file is read whole when its path is
 * first used, and a shared index then hands the lines out in order; once they run out, the answer
 * is None. Lines may hold PINs, so each is wiped as soon as it is used, and the rest when the
 * script changes or the object goes.
 */
#include "QuoriSignerHostUI/ScriptedDialogs.h"

#include "QuoriSignerHostUI/MiniJson.h"
#include "SecretWipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quori::ui {

using QuorivaneLibrary::wipeSecret;

namespace {

// Scripts are a few lines; anything beyond this is not read.
constexpr std::size_t kMaxScriptSize = 16 * 1024 * 1024;

// A file that can't be opened gives an empty text, hence a script without answers.
std::string readScript(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    if (content.size() > kMaxScriptSize) break;
  }
  wipeSecret(chunk, sizeof chunk);
  ::close(fd);
  return content;
}

}  // namespace

ScriptedDialogs::~ScriptedDialogs() { forgetLines(); }

void ScriptedDialogs::useScript(const std::string& path) {
  // The same path keeps its lines and position, so calling this before each dialog doesn't restart
  // the script.
  if (path == path_) return;
  forgetLines();
  path_ = path;
  std::string content = readScript(path);
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    // The last line needs no line break. Blank lines are kept and use up an answer.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    start = end + 1;
  }
  wipeSecret(content);
}

void ScriptedDialogs::forgetLines() {
  for (std::string& line : lines_) wipeSecret(line);
  lines_.clear();
  next_ = 0;
}

DialogAnswer ScriptedDialogs::next() {
  if (next_ >= lines_.size()) return DialogAnswer(DialogAnswer::Kind::None);
  std::string& line = lines_[next_++];
  DialogAnswer answer = answerFor(line);
  wipeSecret(line);
  return answer;
}

DialogAnswer ScriptedDialogs::answerFor(const std::string& line) {
  MiniJson::Value value;
  // Text that isn't JSON is no error but a verbatim reply.
  if (!MiniJson::parse(line, value)) return DialogAnswer(DialogAnswer::Kind::Verbatim, line);
  DialogAnswer answer(DialogAnswer::Kind::Verbatim, line);
  switch (value.type) {
    case MiniJson::Type::Null:
      answer = DialogAnswer(DialogAnswer::Kind::Cancel);
      break;
    case MiniJson::Type::String:
      answer = DialogAnswer(DialogAnswer::Kind::Text, value.text);
      break;
    // An array of strings is a pair: ["/a/k.p12","1234"] gives path and password, and missing
    // entries become "". One item of another type keeps the line verbatim.
    case MiniJson::Type::Array: {
      bool allTexts = true;
      for (const auto& item : value.items)
        allTexts = allTexts && item.type == MiniJson::Type::String;
      if (allTexts) {
        answer = DialogAnswer(DialogAnswer::Kind::Pair,
                              value.items.size() > 0 ? value.items[0].text : "",
                              value.items.size() > 1 ? value.items[1].text : "");
      }
      break;
    }
    default:
      break;
  }
  // Value has no destructor that wipes, so this must be done by hand.
  value.wipe();
  return answer;
}

}  // namespace quori::ui
