// The dialog library's exports. Each call is recorded when QUORI_DIALOG_RECORD
// names a file, then answered from the script that QUORI_DIALOG_SCRIPT names,
// or else interactively.
#include "QuoriSignerHostUI/QuoriSignerHostUI.h"

#include "QuoriSignerHostUI/DialogRecorder.h"
#include "QuoriSignerHostUI/MiniJson.h"
#include "QuoriSignerHostUI/ScriptedDialogs.h"
#include "QuoriSignerHostUI/ZenityDialogs.h"
#include "SecretWipe.h"
#include "Utf8Wide.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <type_traits>

// C linkage keeps the plain function name, so the host can look it up, and default visibility
// exports it even when the library is built with hidden symbols.
#define QUORI_UI_EXPORT extern "C" __attribute__((visibility("default")))

using namespace quori::ui;
using QuorivaneLibrary::wipeSecret;

namespace {

// Held by each export for its whole call, dialog included, so dialogs appear one at a time and the
// state below needs no other lock. It is not recursive: code reached from an export must not call
// another export.
std::mutex g_mutex;
std::int32_t g_passwordPolicy = 0;
std::int32_t g_fingerprint = 0;
std::int32_t g_serial = 0;
// What the message box answers: its only button.
constexpr std::int32_t kIdOk = 1;
// The lists handed out by the several-files dialogs; they stay valid until
// the next call.
std::string g_fileList;
// Kept apart from the narrow list, so a call of one width doesn't invalidate the list handed out
// by the other.
std::wstring g_fileListW;

// Chooses the source of answers anew on each call, so setting or clearing the variable takes
// effect at the next dialog. Both providers are built on the first call and live on, which lets
// the script keep its position between calls. Callers must hold g_mutex.
DialogProvider& provider() {
  static ScriptedDialogs scripted;
  static ZenityDialogs interactive;
  const char* script = std::getenv("QUORI_DIALOG_SCRIPT");
  if (script && *script) {
    scripted.useScript(script);
    return scripted;
  }
  return interactive;
}

// The text of a caller's buffer, never read past its last byte.
std::string bufferText(const char* buffer) {
  // At most 2047 characters are taken, even when the caller's block holds no NUL.
  return buffer ? std::string(buffer, strnlen(buffer, kDialogBufferSize - 1)) : std::string();
}
std::wstring bufferText(const wchar_t* buffer) {
  return buffer ? std::wstring(buffer, wcsnlen(buffer, kDialogBufferSize - 1)) : std::wstring();
}
// A null argument counts as an empty text. The two overloads let the narrow and wide exports share
// the same code, which works in UTF-8 throughout.
std::string argumentText(const char* text) { return text ? text : ""; }
std::string argumentText(const wchar_t* text) {
  return text ? quori::wideToUtf8(text) : std::string();
}

// Strictly less leaves room for the NUL: 2047 characters fit, 2048 do not. The wide overload
// counts wide characters, not bytes.
bool fits(const std::string& text) { return text.size() < kDialogBufferSize; }
bool fits(const std::wstring& text) { return text.size() < kDialogBufferSize; }

// Writes text and zero bytes up to the end of the buffer. Callers check that
// the text fits first.
template <typename Char>
void fill(Char* buffer, const std::basic_string<Char>& text) {
  if (!buffer) return;
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  // Zeroing the whole rest ends the text and removes what a longer earlier content left behind. A
  // text longer than the block would make the unsigned subtraction wrap, hence the check by the
  // callers.
  std::memset(buffer + text.size(), 0, (kDialogBufferSize - text.size()) * sizeof(Char));
}

template <typename Char>
void clear(Char* buffer) {
  // The size is in bytes, so the character count is multiplied by the width; the whole block is
  // covered, not only the text in it.
  wipeSecret(buffer, kDialogBufferSize * sizeof(Char));
}

std::string quoted(const std::string& text) { return MiniJson::quote(text); }

// One PIN entry; false when cancelled or when the text does not fit.
bool userPin(const char* function, bool confirm, const std::string& prompt,
             const std::string& label, std::string& entered) {
  // Recorded before the dialog opens, so a cancelled call is on record too, and what the user
  // enters can't get into it.
  DialogRecorder::record(function, {quoted(prompt), quoted(label)});
  DialogAnswer answer =
      confirm ? provider().confirmedPin(prompt, label) : provider().pin(prompt, label);
  // On a cancel entered keeps its old content, which is empty when answerInto calls.
  if (!answer.answered()) return false;
  entered = answer.text();
  return true;
}

// Here initial is both the recorded argument and the proposal shown to the user; chosen is set
// only on an answer.
bool filePath(const char* function, const std::string& initial, std::string& chosen) {
  DialogRecorder::record(function, {quoted(initial)});
  DialogAnswer answer = provider().filePath(initial);
  if (!answer.answered()) return false;
  chosen = answer.text();
  return true;
}

// The folder of the first chosen file, ending in "/", and the list as chosen.
bool filePaths(const char* function, std::string& folder, std::string& list) {
  DialogRecorder::record(function, {});
  DialogAnswer answer = provider().filePaths();
  if (!answer.answered()) return false;
  list = answer.text();
  // Leading separators are skipped. For "|/a/b.txt|/a/c.txt" start is 1 and end is 9, so the first
  // file is "/a/b.txt" and the folder "/a/".
  const std::size_t start = list.find_first_not_of('|');
  const std::size_t end = start == std::string::npos ? start : list.find('|', start);
  const std::string first = start == std::string::npos
                                ? ""
                                : list.substr(start, end == std::string::npos ? end : end - start);
  const std::size_t slash = first.rfind('/');
  // A first name without a slash gives an empty folder, yet the call still counts as answered.
  folder = slash == std::string::npos ? "" : first.substr(0, slash + 1);
  return true;
}

// Counts the non-empty names between separators, so "a||b|" gives 2 and an empty list 0.
std::int32_t countFiles(const std::string& list) {
  std::int32_t count = 0;
  bool inName = false;
  for (const char c : list) {
    if (c == '|') {
      inName = false;
    } else if (!inName) {
      inName = true;
      ++count;
    }
  }
  return count;
}

bool fileWithPassword(const char* function, std::string& path, std::string& password) {
  DialogRecorder::record(function, {});
  DialogAnswer answer = provider().fileWithPassword();
  if (!answer.answered()) return false;
  path = answer.text();
  // Only a pair carries a password. A plain text is taken as the path alone, with an empty
  // password.
  password = answer.kind == DialogAnswer::Kind::Pair ? answer.second : "";
  return true;
}

// The JSON command's reply text for an answer; false when there is none.
bool commandReply(const DialogAnswer& answer, std::string& reply) {
  switch (answer.kind) {
    case DialogAnswer::Kind::Text:
      // Quoting keeps the reply valid JSON whatever was typed: the PIN 12"4 becomes
      // {"result":{"pin":"12\"4"}}.
      reply = "{\"result\":{\"pin\":" + quoted(answer.first) + "}}";
      return true;
    // A cancel is a reply of its own, so executeCommand returns 1 for it; only None leads to 0.
    case DialogAnswer::Kind::Cancel:
      reply = "{\"result\":{\"pressButton\":\"IDCANCEL\"}}";
      return true;
    case DialogAnswer::Kind::Pair:
      reply = "{\"result\":{\"path\":" + quoted(answer.first) +
              ",\"pin\":" + quoted(answer.second) + "}}";
      return true;
    case DialogAnswer::Kind::Verbatim:
      reply = answer.first;
      return true;
    case DialogAnswer::Kind::None:
      break;
  }
  return false;
}

// Common path of the exports that fill one buffer. ask puts a UTF-8 text into its argument and
// returns whether there was an answer; the text is converted to the buffer's width, checked and
// copied. The buffer is written only after ask has returned, and both working copies are wiped on
// either outcome.
template <typename Char, typename Proc>
std::int32_t answerInto(Char* buffer, Proc ask) {
  std::string text;
  const bool answered = ask(text);
  std::basic_string<Char> converted;
  if constexpr (std::is_same_v<Char, char>) {
    converted = text;
  } else {
    converted = quori::utf8ToWide(text);
  }
  wipeSecret(text);
  // The check comes after the conversion because the limit applies to the caller's characters:
  // 2047 times "é" is 4094 bytes and too long for a narrow buffer, but fits a wide one.
  const bool ok = answered && fits(converted);
  if (ok) {
    fill(buffer, converted);
  } else {
    clear(buffer);
  }
  wipeSecret(converted);
  return ok ? 1 : 0;
}

// The two-buffer counterpart of answerInto. Path and password are delivered together or not at
// all: if either is too long, both buffers are cleared and the result is 0, so the caller never
// gets a path with a cut or missing password.
template <typename Char>
std::int32_t answerFileWithPassword(const char* function, Char* pathBuffer, Char* passwordBuffer) {
  std::string path, password;
  const bool answered = fileWithPassword(function, path, password);
  std::basic_string<Char> widePath, widePassword;
  if constexpr (std::is_same_v<Char, char>) {
    widePath = path;
    widePassword = password;
  } else {
    widePath = quori::utf8ToWide(path);
    widePassword = quori::utf8ToWide(password);
  }
  // The UTF-8 password is no longer needed once converted; the converted copy is wiped after it
  // was delivered.
  wipeSecret(password);
  const bool ok = answered && fits(widePath) && fits(widePassword);
  if (ok) {
    fill(pathBuffer, widePath);
    fill(passwordBuffer, widePassword);
  } else {
    clear(pathBuffer);
    clear(passwordBuffer);
  }
  wipeSecret(widePassword);
  return ok ? 1 : 0;
}

}  // namespace

// The buffer is output only; its earlier content is not read.
QUORI_UI_EXPORT std::int32_t GetUserPin(char* buffer, const char* prompt, const char* label) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return answerInto(buffer, [&](std::string& text) {
    return userPin("GetUserPin", false, argumentText(prompt), argumentText(label), text);
  });
}

QUORI_UI_EXPORT std::int32_t GetUserPinConf(char* buffer, const char* prompt,
                                            const char* confirmLabel) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return answerInto(buffer, [&](std::string& text) {
    // The flag selects the provider's confirming entry. Comparing the two entries is left to the
    // provider; only the final text arrives here.
    return userPin("GetUserPinConf", true, argumentText(prompt), argumentText(confirmLabel), text);
  });
}

QUORI_UI_EXPORT std::int32_t GetFilePath(char* buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The proposal must be copied first, because the same buffer later receives the answer or is
  // cleared.
  const std::string initial = bufferText(buffer);
  return answerInto(buffer,
                    [&](std::string& text) { return filePath("GetFilePath", initial, text); });
}

QUORI_UI_EXPORT std::int32_t GetMutipleFilePaths(char* folderBuffer, char** fileList) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string folder, list;
  // The list has no size limit, since it is handed out by pointer; only the folder must fit. On
  // failure *fileList is not touched and the previously handed out list stays as it was.
  if (!filePaths("GetMutipleFilePaths", folder, list) || !fits(folder)) {
    clear(folderBuffer);
    return 0;
  }
  fill(folderBuffer, folder);
  g_fileList = list;
  // The pointer is taken after the assignment, which may move the string's storage.
  if (fileList) *fileList = g_fileList.data();
  return countFiles(list);
}

QUORI_UI_EXPORT std::int32_t GetFileWithPassword(char* pathBuffer, char* passwordBuffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return answerFileWithPassword("GetFileWithPassword", pathBuffer, passwordBuffer);
}

QUORI_UI_EXPORT std::int32_t SetPasswordPolicy(std::int32_t policy) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DialogRecorder::record("SetPasswordPolicy", {std::to_string(policy)});
  // The old value is saved before it is replaced: calls with 5 and then 7 return 0 and 5.
  const std::int32_t previous = g_passwordPolicy;
  g_passwordPolicy = policy;
  return previous;
}

QUORI_UI_EXPORT std::int32_t SetFingerPrintAndSerial(std::int32_t fingerprint,
                                                     std::int32_t serial) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Both numbers are recorded in decimal, which is already valid JSON and needs no quoting.
  DialogRecorder::record("SetFingerPrintAndSerial",
                         {std::to_string(fingerprint), std::to_string(serial)});
  g_fingerprint = fingerprint;
  g_serial = serial;
  return 1;
}

QUORI_UI_EXPORT std::int32_t executeCommand(const char* request, char** reply) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string text = argumentText(request);
  // The request is quoted once more only for the record.
  if (DialogRecorder::recording()) DialogRecorder::record("executeCommand", {quoted(text)});
  DialogAnswer answer = provider().command(text);
  std::string replyText;
  // The dialog has run by now, so a null reply pointer still uses up an answer; it only prevents
  // the delivery.
  if (!commandReply(answer, replyText) || !reply) {
    wipeSecret(replyText);
    return 0;
  }
  // One extra byte takes the NUL that c_str() supplies. The block must come from new[], as the
  // caller releases it with delete[].
  char* out = new char[replyText.size() + 1];
  std::memcpy(out, replyText.c_str(), replyText.size() + 1);
  wipeSecret(replyText);
  *reply = out;
  return 1;
}

QUORI_UI_EXPORT std::int32_t MessageBoxA(void* owner, const char* text, const char* caption,
                                         std::uint32_t type) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The owner is recorded as a decimal address, or as a bare null, so the entry remains a valid
  // JSON value. Owner and type go no further than the record; the provider gets only text and
  // caption.
  DialogRecorder::record(
      "MessageBoxA",
      {owner ? std::to_string(reinterpret_cast<std::uintptr_t>(owner)) : "null",
       quoted(argumentText(text)), quoted(argumentText(caption)), std::to_string(type)});
  provider().inform(argumentText(text), argumentText(caption));
  return kIdOk;
}

// The prompts become UTF-8 on the way in and the entry becomes wide on the way out, so record and
// provider see the same texts as with the narrow export. Only the recorded function name tells the
// two apart.
QUORI_UI_EXPORT std::int32_t GetUserPinW(wchar_t* buffer, const wchar_t* prompt,
                                         const wchar_t* label) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return answerInto(buffer, [&](std::string& text) {
    return userPin("GetUserPinW", false, argumentText(prompt), argumentText(label), text);
  });
}

QUORI_UI_EXPORT std::int32_t GetUserPinConfW(wchar_t* buffer, const wchar_t* prompt,
                                             const wchar_t* confirmLabel) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return answerInto(buffer, [&](std::string& text) {
    return userPin("GetUserPinConfW", true, argumentText(prompt), argumentText(confirmLabel), text);
  });
}

QUORI_UI_EXPORT std::int32_t GetFilePathW(wchar_t* buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Copied and converted before the dialog, since the answer goes into the same buffer.
  const std::string initial = quori::wideToUtf8(bufferText(buffer));
  return answerInto(buffer,
                    [&](std::string& text) { return filePath("GetFilePathW", initial, text); });
}

QUORI_UI_EXPORT std::int32_t GetMutipleFilePathsW(wchar_t* folderBuffer, wchar_t** fileList) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string folder, list;
  const bool answered = filePaths("GetMutipleFilePathsW", folder, list);
  // Converted before the check because the folder must fit in wide characters. Without an answer
  // the folder is empty and the conversion does no harm.
  const std::wstring wideFolder = quori::utf8ToWide(folder);
  if (!answered || !fits(wideFolder)) {
    clear(folderBuffer);
    return 0;
  }
  fill(folderBuffer, wideFolder);
  g_fileListW = quori::utf8ToWide(list);
  if (fileList) *fileList = g_fileListW.data();
  // Counting in the UTF-8 list gives the same number, as the byte of "|" never occurs inside a
  // longer UTF-8 sequence.
  return countFiles(list);
}

QUORI_UI_EXPORT std::int32_t GetFileWithPasswordW(wchar_t* pathBuffer, wchar_t* passwordBuffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return answerFileWithPassword("GetFileWithPasswordW", pathBuffer, passwordBuffer);
}

// The exports keep the signatures the host casts them to.
static_assert(std::is_same_v<decltype(GetUserPin), GetUserPinProc>);
// These compare whole function types, so a changed parameter or return type on one side alone
// stops the build instead of failing in the host's cast.
static_assert(std::is_same_v<decltype(GetUserPinConf), GetUserPinConfProc>);
static_assert(std::is_same_v<decltype(GetFilePath), GetFilePathProc>);
static_assert(std::is_same_v<decltype(GetMutipleFilePaths), GetMutipleFilePathsProc>);
static_assert(std::is_same_v<decltype(GetFileWithPassword), GetFileWithPasswordProc>);
static_assert(std::is_same_v<decltype(SetPasswordPolicy), SetPasswordPolicyProc>);
static_assert(std::is_same_v<decltype(SetFingerPrintAndSerial), SetFingerPrintAndSerialProc>);
static_assert(std::is_same_v<decltype(executeCommand), ExecuteCommandProc>);
static_assert(std::is_same_v<decltype(MessageBoxA), MessageBoxAProc>);
static_assert(std::is_same_v<decltype(GetUserPinW), GetUserPinWProc>);
static_assert(std::is_same_v<decltype(GetUserPinConfW), GetUserPinConfWProc>);
static_assert(std::is_same_v<decltype(GetFilePathW), GetFilePathWProc>);
static_assert(std::is_same_v<decltype(GetMutipleFilePathsW), GetMutipleFilePathsWProc>);
static_assert(std::is_same_v<decltype(GetFileWithPasswordW), GetFileWithPasswordWProc>);
