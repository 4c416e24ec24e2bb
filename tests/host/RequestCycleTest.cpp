// The built host as a browser runs it: arguments and standard-input bytes in,
// exact standard-output bytes and exit status out.
#include "host/JsonWrapper.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quori::test;
using QuorivaneLibrary::JsonWrapper;

namespace {

// 23 bytes. The framed cases send it behind a length prefix, while the -FIREFOX cases send the
// same bytes bare.
const std::string kVersionRequest = "{\"action\":\"getVersion\"}";
// The answer text before framing. Its closing line feed is part of the text and is counted in the
// frame's length: 20 characters plus the line feed make 21 bytes.
const std::string kVersionAnswer = "{\"result\":\"1.0.6.1\"}\n";
// Already framed, unlike kVersionAnswer. The cases expect this frame even under -FIREFOX, where a
// real answer comes out bare, so it must not be framed again. Its text differs from the compact
// answers: blanks inside the braces and no line feed at the end.
const std::string kEmptyAnswer = frame("{ \"error\": \"Mensagem vazia\" }");
const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

// Spells out a length prefix by hand, for lengths that frame() would not give because they
// disagree with the text behind them. The lowest byte comes first: {200, 0, 0, 0} announces 200
// bytes, {1, 0, 0, 4} announces 4 * 16777216 + 1 = 67108865. Bytes are pushed one at a time
// because most of them are zero and would end a C string.
std::string rawPrefix(std::initializer_list<unsigned> bytes) {
  std::string s;
  for (unsigned b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string unknownAction(const std::string& name) {
  return "{\"error\":\"A\\u00e7\\u00e3o desconhecida: " + name + "\"}\n";
}

// The cases fill this by position, so the order of the fields matters. A status of 255 is what the
// parent sees of an exit with -1, since only the low eight bits survive.
struct CycleCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  std::string input;
  std::string expectedOut;
  int expectedStatus;
};

TEST(RequestCycleTest, AnswersByteForByte) {
  std::string paddedFirefox = kVersionRequest;
  // The expected output tells the outcomes apart: a framed answer, a bare one under -FIREFOX,
  // kEmptyAnswer with status 0 for input that is absent or refused by size or depth, and nothing
  // with status 255 for wrong arguments or text that is no JSON object. A prefix larger than the
  // input is no error in itself: 200 announced bytes with 23 present are still answered from those
  // 23.
  const CycleCase cases[] = {
      // Chromium passes the caller's origin, Firefox the manifest path and the extension id.
      {"chromium, one argument", {kOrigin}, frame(kVersionRequest), frame(kVersionAnswer), 0},
      {"firefox, two arguments",
       {"/home/u/.mozilla/native-messaging-hosts/x.json", "ext@quori"},
       frame(kVersionRequest),
       frame(kVersionAnswer),
       0},
      {"textual request", {"-textual", kVersionRequest}, "", frame(kVersionAnswer), 0},
      {"textual, empty request", {"-textual", ""}, "", kEmptyAnswer, 0},
      {"firefox flavour", {"-FIREFOX", "x"}, kVersionRequest, kVersionAnswer, 0},
      {"firefox flavour, mixed case", {"x", "-FireFox"}, kVersionRequest, kVersionAnswer, 0},
      {"firefox flavour, empty input", {"-FIREFOX", "x"}, "", kEmptyAnswer, 0},
      {"ie flavour", {"-IE", "x"}, frame(kVersionRequest), kEmptyAnswer, 0},
      {"last flavour wins: ie", {"-FIREFOX", "-ie"}, kVersionRequest, kEmptyAnswer, 0},
      {"last flavour wins: firefox", {"-IE", "-firefox"}, kVersionRequest, kVersionAnswer, 0},
      {"no argument", {}, frame(kVersionRequest), "", 255},
      {"three arguments", {"a", "b", "c"}, frame(kVersionRequest), "", 255},
      {"firefox flavour alone", {"-FIREFOX"}, kVersionRequest, "", 255},
      {"firefox flavour, four arguments", {"-FIREFOX", "a", "b", "c"}, kVersionRequest, "", 255},
      {"empty input", {kOrigin}, "", kEmptyAnswer, 0},
      {"zero length", {kOrigin}, rawPrefix({0, 0, 0, 0}) + kVersionRequest, kEmptyAnswer, 0},
      {"one prefix byte", {kOrigin}, rawPrefix({5}), kEmptyAnswer, 0},
      {"two prefix bytes", {kOrigin}, rawPrefix({5, 0}), kEmptyAnswer, 0},
      {"three prefix bytes", {kOrigin}, rawPrefix({5, 0, 0}), kEmptyAnswer, 0},
      {"length shorter than the text",
       {kOrigin},
       frame(kVersionRequest) + "trailing bytes never read",
       frame(kVersionAnswer),
       0},
      {"length longer than the text",
       {kOrigin},
       rawPrefix({200, 0, 0, 0}) + kVersionRequest,
       frame(kVersionAnswer),
       0},
      {"length above the cap",
       {kOrigin},
       rawPrefix({1, 0, 0, 4}) + kVersionRequest,
       kEmptyAnswer,
       0},
      {"largest length", {kOrigin}, rawPrefix({255, 255, 255, 255}), kEmptyAnswer, 0},
      {"not json", {kOrigin}, frame("hello"), "", 255},
      {"truncated json", {kOrigin}, frame("{\"action\":\"getVer"), "", 255},
      {"json array", {kOrigin}, frame("[1,2]"), "", 255},
      {"json text", {kOrigin}, frame("\"getVersion\""), "", 255},
      {"blank before the colon",
       {kOrigin},
       frame("{\"action\" : \"getVersion\"}"),
       frame(kVersionAnswer),
       0},
      {"near miss: GetVersion",
       {kOrigin},
       frame("{\"action\":\"GetVersion\"}"),
       frame(unknownAction("GetVersion")),
       0},
      {"near miss: listpkcs11",
       {kOrigin},
       frame("{\"action\":\"listpkcs11\"}"),
       frame(unknownAction("listpkcs11")),
       0},
      {"no action", {kOrigin}, frame("{\"content\":\"x\"}"), frame(unknownAction("")), 0},
      {"action of another type",
       {kOrigin},
       frame("{\"action\":[1]}"),
       frame(unknownAction("[1]\\n")),
       0},
      // Deeper than the reader reads: refused as over a bound, as a request
      // too large is, before it is read.
      {"deep nesting", {kOrigin}, frame("{\"a\":" + std::string(100000, '[')), kEmptyAnswer, 0},
      {"deep nesting, closed",
       {kOrigin},
       frame("{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}"),
       kEmptyAnswer,
       0},
  };
  for (const auto& c : cases) {
    // The first element is the program's own path, so "one argument" in a case name means two
    // elements here.
    std::vector<std::string> argv{hostExecutable()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = runProgram(hostExecutable(), argv, {.input = c.input});
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.exitStatus, c.expectedStatus) << c.name;
    EXPECT_EQ(r.out, c.expectedOut) << c.name;
  }
}

// The library's compact writer, as the answers were first written.
std::string libraryCompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = false;
  builder["commentStyle"] = "None";
  return Json::writeString(builder, value) + "\n";
}

TEST(RequestCycleTest, AnswersAreTheLibraryWritersTextByteForByte) {
  TempDir home;
  const std::string tool = binDir() + "/quori-certstore";
  // Both variables point into the temporary folder, so the certificate tool and the host share one
  // store there instead of the one of the user running the tests.
  const std::map<std::string, std::string> env{{"HOME", home.path()},
                                               {"XDG_CONFIG_HOME", home.file(".config")}};
  for (const char* certificate : {"person", "bmp-leaf", "company"}) {
    // A failed import stops the test here; the listing requests would otherwise run against a
    // store with fewer certificates and compare less text.
    ASSERT_EQ(runProgram(tool, {tool, "add", "MY", pki::pem(certificate)}, {.env = env}).exitStatus,
              0);
  }
  // Chosen for the variety of text they bring into answers: certificate fields, error messages,
  // and action names echoed back with control characters, quotes, a surrogate pair, a number or a
  // nested object.
  const std::string requests[] = {
      kVersionRequest,
      R"({"action":"listCertificates","repository":"CAPI"})",
      R"({"action":"listCertificates","repository":"CAPI","filter":{"keyUsage":["digitalSignature"]}})",
      R"({"action":"sign","repository":"CAPI","encoding":"base64","type":"attached",)"
      R"("hash":"SHA256","criteria":{"fingerprint":"00"},"content":[{"id":1,"value":"QUJD"}]})",
      R"({"action":"sign","repository":"CAPI","encoding":"base64","type":"attached",)"
      R"("hash":"SHA256","content":[{"id":1,"value":"QUJD*"}]})",
      R"({"action":"signFiles","content":[{"path":"/nonexistent/a.pdf","type":"attached"}]})",
      R"({"action":"Ação \u0001\t\"\\/ € 😀 \ud83d\ude00"})",
      R"({"action":-12.5e3})",
      R"({"action":{"nested":[1,{"é":null},[]],"b":true}})",
  };
  for (const std::string& request : requests) {
    const RunResult r = runProgram(hostExecutable(), {hostExecutable(), kOrigin},
                                   {.input = frame(request), .env = env});
    // Status 0 is expected for the failing requests too: an error the host can put into words is
    // an answer, not a failed run.
    ASSERT_EQ(r.exitStatus, 0) << request;
    const std::string answer = unframe(r.out);
    Json::Value parsed;
    ASSERT_TRUE(JsonWrapper::parseObject(answer, parsed)) << answer;
    // The answer is its own reference: it is parsed and written again by the library, and the two
    // texts must agree. This catches a difference in escaping, spacing, member order or number
    // format, but not a wrong value, which would come back unchanged.
    EXPECT_EQ(answer, libraryCompactText(parsed)) << request;
  }
}

TEST(RequestCycleTest, AnswersWithoutWaitingForTheEndOfInput) {
  // The browser keeps the pipe open; the host reads exactly one frame.
  const RunResult r = runProgram(hostExecutable(), {hostExecutable(), kOrigin},
                                 {.input = frame(kVersionRequest),
                                  .timeout = std::chrono::milliseconds(10000),
                                  .closeInput = false});
  // A host that read on to the end of input would block until the ten seconds are over and be
  // reported here.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, frame(kVersionAnswer));
}

// Runs the host with standard output on a pipe whose reading end is already
// closed (a browser that has gone away); answers the wait status.
int runWithClosedOutput(const std::vector<std::string>& args, const std::string& input) {
  TempDir dir;
  // Input comes from a file, so the parent has nothing to feed while it waits, and an empty input
  // is simply an empty file.
  writeFile(dir.file("input"), input);
  // The pointers borrow the characters of args, which outlives the call; execv needs the null
  // pointer at the end to find where the list stops.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int in = ::open(dir.file("input").c_str(), O_RDONLY);
  int out[2];
  // -1 reads as neither a normal exit nor a death by signal, so a failed setup cannot pass for the
  // expected status 255.
  if (in < 0 || pipe(out) != 0) return -1;
  ::close(out[0]);
  // The reading end is closed before the fork, so no process holds it and the host's first write
  // already finds the pipe broken.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out[1], 1);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves without running the test program's exit handlers
    // or flushing its buffers a second time, and 127 differs from the 255 the test expects.
    _exit(127);
  }
  ::close(in);
  ::close(out[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RequestCycleTest, AnswerToAClosedPipeEndsWithMinusOne) {
  // One case for each way an answer goes out: framed, bare, and the fixed empty-message frame.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"chrome answer", {hostExecutable(), kOrigin}, frame(kVersionRequest)},
      {"firefox answer", {hostExecutable(), "-FIREFOX", "x"}, kVersionRequest},
      {"empty-request answer", {hostExecutable(), kOrigin}, ""},
  };
  for (const auto& c : cases) {
    const int status = runWithClosedOutput(c.args, c.input);
    // By default a write to a broken pipe kills the process with SIGPIPE. The host has to survive
    // that, see the write fail and exit with -1 by itself.
    EXPECT_FALSE(WIFSIGNALED(status)) << c.name << ": signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << c.name << ": " << status;
  }
}

// A copy of the installed programs in a folder of its own, so a test can put
// an INI file beside the executable or leave the dialog library out.
class InstalledCopy {
 public:
  // The host looks for its INI file and dialog library beside its executable, so each test gets a
  // folder of its own and cannot disturb the build folder or another test. Passing false leaves
  // the library out.
  explicit InstalledCopy(bool withDialogLibrary = true) {
    namespace fs = std::filesystem;
    fs::copy_file(hostExecutable(), executable());
    if (withDialogLibrary) {
      fs::copy_file(binDir() + "/libQuoriSignerHostUI.so", dir_.file("libQuoriSignerHostUI.so"));
    }
  }
  std::string executable() const { return dir_.file("QuoriSignerHost"); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // The working directory is the copy's folder too, so a log file written under a relative name
  // would land where the tests look for stray ones.
  RunResult run(const std::string& input) const {
    return runProgram(executable(), {executable(), kOrigin},
                      {.input = input, .workingDir = dir_.path()});
  }

 private:
  TempDir dir_;
};

TEST(LoggingTest, IniBesideTheExecutableSwitchesTheLogOn) {
  InstalledCopy host;
  // With LogPath left empty the log is expected beside the executable, under the program's name.
  writeFile(host.file("QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=1\nLogPath=\n");
  const RunResult r = host.run(frame(kVersionRequest));
  EXPECT_EQ(r.out, frame(kVersionAnswer)) << "standard output holds only the frame";
  EXPECT_EQ(r.exitStatus, 0);
  const std::string log = readFile(host.file("QuoriSignerHost.log"));
  EXPECT_NE(log.find("( INFO) - Read message from client {\"action\":\"getVersion\"}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Write message to client {\"result\":\"1.0.6.1\"}"), std::string::npos) << log;
  EXPECT_NE(log.find(" - "), std::string::npos);
  // This and the next name are places where the logging library would put a log by default;
  // neither may appear once the host has set its own path.
  EXPECT_FALSE(fileExists(host.file("myeasylog.log")));
  EXPECT_FALSE(fileExists(host.file("logs")));
}

TEST(LoggingTest, InvalidMessageIsLogged) {
  InstalledCopy host;
  writeFile(host.file("QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=1\n");
  const RunResult r = host.run(frame("not json"));
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  // The text is matched byte for byte, so any change to the wording or spelling of the host's
  // message has to be made here as well.
  EXPECT_NE(readFile(host.file("QuoriSignerHost.log"))
                .find("Process QuoriSignerHost.exe - Invaild message -  QuoriSigner.exe"),
            std::string::npos);
}

// Starts the host, waits until it blocks reading its request from standard
// input (kept open), sends it SIGSEGV and answers the wait status.
int crashWhileReading(const std::string& executable) {
  char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>(kOrigin.c_str()),
                  nullptr};
  int in[2];
  if (pipe(in) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // Only the wait status and the log file are looked at, so both output streams are thrown away.
    dup2(null, 2);  // the sanitizer's report of the signal, when built with it
    execv(argv[0], argv);
    _exit(127);
  }
  ::close(in[0]);
  // "0 0x0 ..." is read(0, ...) in progress.
  const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
  // The kernel shows the system call number in decimal, then its arguments in hexadecimal; read is
  // number 0 on x86-64 and its first argument is the descriptor. rfind at position 0 tests for a
  // prefix. Signalling earlier could hit the process before execv or before the host has set up
  // its crash handling. The wait ends after 1000 * 10 ms, about ten seconds, and the signal is
  // then sent regardless.
  for (int i = 0; i < 1000 && readFile(syscall).rfind("0 0x0 ", 0) != 0; ++i) usleep(10000);
  // The writing end is still open in the parent at this point. Closing it sooner would give the
  // host an end of input, and it would answer and exit instead of waiting for the signal.
  kill(pid, SIGSEGV);
  int status = 0;
  waitpid(pid, &status, 0);
  ::close(in[1]);
  return status;
}

TEST(LoggingTest, CrashIsLoggedOnlyWhenLoggingIsOn) {
  InstalledCopy logging;
  writeFile(logging.file("QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=1\n");
  const int status = crashWhileReading(logging.executable());
  // The library's crash handling logs its line, then aborts.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  const std::string log = readFile(logging.file("QuoriSignerHost.log"));
  EXPECT_NE(log.find("( FATAL) - CRASH HANDLED; Application has crashed due to [SIGSEGV] signal"),
            std::string::npos)
      << log;

  InstalledCopy quiet;
  // Without an INI file no crash handler is expected, so the signal keeps its default action and
  // the wait status names SIGSEGV itself, not the SIGABRT seen above.
  const int quietStatus = crashWhileReading(quiet.executable());
#ifndef __SANITIZE_ADDRESS__  // the sanitizer reports the signal in its own way
  EXPECT_TRUE(WIFSIGNALED(quietStatus) && WTERMSIG(quietStatus) == SIGSEGV) << quietStatus;
#endif
  // Holds in both kinds of build: even where a sanitizer turns the signal into an exit of its own,
  // the status is not that of a clean end.
  EXPECT_NE(quietStatus, 0);
  EXPECT_FALSE(fileExists(quiet.file("QuoriSignerHost.log")));
}

TEST(LoggingTest, TextualRequestIsLoggedMasked) {
  InstalledCopy host;
  writeFile(host.file("QuoriSignerHost.ini"), "[QuorLog]\nLogLevel=1\n");
  // The action is unknown on purpose: the request is logged and answered with an error, without
  // the download address being put to use.
  const std::string request =
      "{\"action\":\"noSuchAction\","
      "\"urlDownloadp7s\":\"https://h/a.p7s?X-Signature=QUERY-SECRET\"}";
  const RunResult r = runProgram(host.executable(), {host.executable(), "-textual", request});
  EXPECT_EQ(r.exitStatus, 0);
  const std::string log = readFile(host.file("QuoriSignerHost.log"));
  EXPECT_NE(log.find("Parameter (-textual)"), std::string::npos) << log;
  EXPECT_NE(log.find("Parameter ({\"action\":\"noSuchAction\","
                     "\"urlDownloadp7s\":\"https://h/a.p7s?***\"})"),
            std::string::npos)
      << log;
  // Searches the whole log, so the query must be masked in every line that repeats the request,
  // not just in the parameter line.
  EXPECT_EQ(log.find("QUERY-SECRET"), std::string::npos) << log;
}

TEST(LoggingTest, LogStaysOffWithoutUsableIni) {
  // In turn: no file at all, level zero, a level that is no number, a section without a level, and
  // text that is no INI. Each must leave logging off and the answer unharmed.
  const char* inis[] = {nullptr, "[QuorLog]\nLogLevel=0\n", "[QuorLog]\nLogLevel=abc\n",
                        "[QuorLog]\nLogPath=/tmp/\n", "this is [not an ini\n"};
  for (const char* ini : inis) {
    InstalledCopy host;
    if (ini) writeFile(host.file("QuoriSignerHost.ini"), ini);
    const RunResult r = host.run(frame(kVersionRequest));
    EXPECT_EQ(r.out, frame(kVersionAnswer)) << (ini ? ini : "no ini");
    EXPECT_FALSE(fileExists(host.file("QuoriSignerHost.log"))) << (ini ? ini : "no ini");
    EXPECT_FALSE(fileExists(host.file("myeasylog.log")));
  }
}

// The library has to be loaded at run time for this to pass: were it linked in, the dynamic loader
// would end the process before the request is read. A version request needs no dialog, so it is
// answered as usual.
TEST(DialogLibraryTest, AMissingDialogLibraryIsNotFatal) {
  InstalledCopy host(false);
  const RunResult r = host.run(frame(kVersionRequest));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, frame(kVersionAnswer));
}

}  // namespace
