/*
 * Turns each dialog into a zenity command line, runs it as a child process and wraps the captured
 * output in a DialogAnswer. Every dialog goes through run, which blocks until the child has ended
 * and returns false for a cancel and for any failure alike; the answering methods turn that into a
 * Cancel answer. command parses a JSON request and passes it to the matching dialog method.
 * Strings that received a PIN or password are wiped once the answer is built.
 */
#include "QuoriSignerHostUI/ZenityDialogs.h"

#include "QuoriSignerHostUI/MiniJson.h"
#include "SecretWipe.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; run passes it on so that zenity sees the display
// variables.
extern char** environ;

namespace quori::ui {

using QuorivaneLibrary::wipeSecret;

namespace {

const char* const kTitle = "--title=QuoriSigner";
// zenity's own output is never this long; more is not read.
constexpr std::size_t kMaxOutput = 1024 * 1024;
// Separates the two entries of the confirmed PIN form.
const char kFieldSeparator = '\x1f';

// A variable that is set but empty counts as not set.
bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// zenity from the system's own folders, never through a search path.
std::string zenityProgram() {
  for (const char* path : {"/usr/bin/zenity", "/usr/local/bin/zenity", "/bin/zenity"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// zenity reads --text as Pango markup; the host's texts are plain.
std::string markupEscaped(const std::string& text) {
  // Going character by character keeps the ampersands of the inserted entities from being escaped
  // again.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

DialogAnswer cancelled() { return DialogAnswer(DialogAnswer::Kind::Cancel); }

}  // namespace

bool ZenityDialogs::run(const std::vector<std::string>& args, std::string& out) {
  out.clear();
  if (!hasDisplay()) return false;
  const std::string program = zenityProgram();
  if (program.empty()) return false;

  int pipeFds[2];
  // Close-on-exec keeps the pipe out of programs started elsewhere in the process; the copy that
  // dup2 makes as the child's standard output does not carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added: the pipe must be on standard output before
  // everything from descriptor 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The pointers refer to program and args, which must outlive the spawn. No shell is involved, so
  // arguments need no quoting.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // posix_spawn returns the error number itself. The parent's write end is closed by now; left
  // open, it would keep the pipe from ever reporting end of output.
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return false;
  }

  // Read until zenity ends: not until the pipe closes, which a helper that
  // zenity started may keep open.
  char chunk[4096];
  bool exited = false;
  bool lost = false;  // its exit status cannot be known
  int status = 0;
  for (;;) {
    pollfd ready = {pipeFds[0], POLLIN, 0};
    // While zenity runs, the 200 ms limit lets the loop look for its exit; afterwards a limit of 0
    // drains what is left without waiting.
    const int r = ::poll(&ready, 1, exited ? 0 : 200);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        // Output beyond the limit is still taken from the pipe but dropped, so zenity does not
        // block on a full pipe. The size is tested before appending, so out can pass the limit by
        // less than one chunk.
        if (out.size() < kMaxOutput) out.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      break;  // end of output, or an error
    }
    if (r < 0 || exited) break;  // everything written before the end is read
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    // Does not leave the loop yet: one more poll picks up output written just before the exit.
    if (w == pid) exited = true;
    // For example ECHILD, when the child was already reaped elsewhere. Without a status the dialog
    // counts as not confirmed.
    if (w < 0 && errno != EINTR) lost = true;
    if (lost) break;
  }
  wipeSecret(chunk, sizeof chunk);
  ::close(pipeFds[0]);
  // Reached when zenity closed its output before ending; the blocking wait collects its status and
  // leaves no zombie.
  while (!exited && !lost) {
    const pid_t w = ::waitpid(pid, &status, 0);
    if (w == pid) exited = true;
    if (w < 0 && errno != EINTR) lost = true;
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  // Cancel gives a nonzero status, and death by a signal is treated the same. Any partial output
  // may hold a secret, so it is wiped.
  if (lost || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    wipeSecret(out);
    return false;
  }
  return true;
}

// False covers a refusal as well as a dialog that could not be shown.
bool ZenityDialogs::ask(const std::string& question) {
  std::string ignored;
  return run({"--question", kTitle, "--text=" + markupEscaped(question)}, ignored);
}

void ZenityDialogs::tell(const std::string& error) {
  std::string ignored;
  run({"--error", kTitle, "--text=" + markupEscaped(error)}, ignored);
}

void ZenityDialogs::inform(const std::string& text, const std::string& caption) {
  std::string ignored;
  run({"--info", caption.empty() ? std::string(kTitle) : "--title=" + caption,
       "--text=" + markupEscaped(text)},
      ignored);
}

// Prompt and label go on two lines when both are given; the default text appears only when both
// are empty.
DialogAnswer ZenityDialogs::pin(const std::string& prompt, const std::string& label) {
  std::string text = prompt;
  if (!label.empty()) text += (text.empty() ? "" : "\n") + label;
  if (text.empty()) text = "Entre com a senha:";
  std::string entered;
  if (!run({"--entry", "--hide-text", kTitle, "--text=" + markupEscaped(text)}, entered)) {
    return cancelled();
  }
  DialogAnswer answer(DialogAnswer::Kind::Text, entered);
  wipeSecret(entered);
  return answer;
}

// Repeats the form until both entries agree or the user cancels; a mismatch shows an error first.
DialogAnswer ZenityDialogs::confirmedPin(const std::string& prompt,
                                         const std::string& confirmLabel) {
  const std::string first = prompt.empty() ? "Senha:" : prompt;
  const std::string second = confirmLabel.empty() ? "Confirme a senha:" : confirmLabel;
  for (;;) {
    std::string entered;
    if (!run({"--forms", kTitle, "--text=", "--add-password=" + first, "--add-password=" + second,
              std::string("--separator=") + kFieldSeparator},
             entered)) {
      return cancelled();
    }
    const std::size_t cut = entered.find(kFieldSeparator);
    if (cut == std::string::npos) {
      wipeSecret(entered);
      return cancelled();
    }
    // For 1234 typed twice, cut is 4: bytes 0 to 3 are compared with everything from byte 5 on.
    const bool same = entered.compare(0, cut, entered, cut + 1, std::string::npos) == 0;
    if (same) {
      DialogAnswer answer(DialogAnswer::Kind::Text, entered.substr(0, cut));
      wipeSecret(entered);
      return answer;
    }
    wipeSecret(entered);
    tell("As senhas digitadas não conferem.");
  }
}

DialogAnswer ZenityDialogs::filePath(const std::string& initial) {
  std::vector<std::string> args = {"--file-selection", kTitle};
  // A proposed path names a file to be written: the user may type a new name,
  // and confirms replacing a file that exists.
  if (!initial.empty()) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
    args.push_back("--filename=" + initial);
  }
  std::string chosen;
  if (!run(args, chosen)) return cancelled();
  return DialogAnswer(DialogAnswer::Kind::Text, chosen);
}

// Several chosen paths stay in one text, joined by "|"; they are not split here.
DialogAnswer ZenityDialogs::filePaths() {
  std::string chosen;
  if (!run({"--file-selection", "--multiple", "--separator=|", kTitle}, chosen)) return cancelled();
  return DialogAnswer(DialogAnswer::Kind::Text, chosen);
}

// Two dialogs in a row; cancelling the second drops the path already chosen.
DialogAnswer ZenityDialogs::fileWithPassword() {
  std::string path;
  if (!run({"--file-selection", kTitle}, path)) return cancelled();
  std::string password;
  if (!run({"--entry", "--hide-text", kTitle,
            "--text=" + markupEscaped("Entre com a senha do arquivo:")},
           password)) {
    return cancelled();
  }
  DialogAnswer answer(DialogAnswer::Kind::Pair, path, password);
  wipeSecret(password);
  return answer;
}

// A request that does not parse, has no messageParams or names another action is answered as
// cancelled, without showing a dialog.
DialogAnswer ZenityDialogs::command(const std::string& request) {
  MiniJson::Value root;
  if (!MiniJson::parse(request, root)) return cancelled();
  const MiniJson::Value* messageParams = root.member("messageParams");
  if (!messageParams) return cancelled();
  const std::string action = messageParams->memberText("action");
  // Stands in for absent commandParams, so the code below needs no null checks; static, so the
  // pointer to it stays valid.
  static const MiniJson::Value kNoParams;
  const MiniJson::Value* params = messageParams->member("commandParams");
  if (!params) params = &kNoParams;

  if (action == "getPin") {
    if (params->memberText("showConfirmation") == "true") {
      std::string question = params->memberText("messageShowConfirmation");
      if (question.empty()) question = "Deseja realmente executar esta operação?";
      // Refusing the question ends the request before a PIN is asked for.
      if (!ask(question)) return cancelled();
    }
    return pin(params->memberText("messageLabel"), "");
  }
  if (action == "getPinWithConfirmation") {
    return confirmedPin(params->memberText("messageLabel"), params->memberText("messageLabel2"));
  }
  if (action == "GetFileWithPassword") return fileWithPassword();
  return cancelled();
}

}  // namespace quori::ui
