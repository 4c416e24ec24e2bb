// The request as the log shows it: a download address without its query, long
// values as their length and digest.
#include "LogConfiguration.h"
#include "LogValueText.h"
#include "QuoriLog.h"
#include "host/RequestLogText.h"

#include <easylogging++.h>
#include <gtest/gtest.h>

#include <string>

using QuorivaneLibrary::requestLogText;

namespace {

// requestLogText returns an empty string when no logger is set, so the fixture installs one for
// each test and takes it away afterwards. The tests compare returned strings and never read a log.
class RequestLogTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startLoggingLibrary();
    el::Logger* logger = el::Loggers::getLogger("request-log-text-test");
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    // The logger has to be enabled for the text to be prepared, but nothing needs to be written,
    // so both outputs are off.
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    logger->configure(conf);
    setQuoriLogger(logger);
  }
  void TearDown() override { setQuoriLogger(nullptr); }
};

TEST_F(RequestLogTextTest, HidesTheQueryOfTheDownloadAddress) {
  // The text is edited in place, not parsed and written anew: blanks, escapes in keys and even a
  // missing closing quote come out as they went in. Everything after the first question mark or
  // number sign of the address becomes three asterisks, and an escaped question mark counts as
  // one. The last two cases hold the key's name as a value, which must hide nothing.
  struct Case {
    const char* name;
    std::string request;
    std::string logged;
  } cases[] = {
      {"query", R"({"action":"signFiles","urlDownloadp7s":"https://h/p.p7s?sig=SECRET&t=1"})",
       R"({"action":"signFiles","urlDownloadp7s":"https://h/p.p7s?***"})"},
      {"blanks around the colon", R"({"urlDownloadp7s" :  "http://h/x?SECRET", "a":1})",
       R"({"urlDownloadp7s" :  "http://h/x?***", "a":1})"},
      {"escaped question mark", R"({"urlDownloadp7s":"http://h/x\u003fSECRET"})",
       R"({"urlDownloadp7s":"http://h/x?***"})"},
      {"escaped key", R"({"\u0075rlDownloadp7s":"http://h/x?SECRET"})",
       R"({"\u0075rlDownloadp7s":"http://h/x?***"})"},
      {"escaped quote before the query", R"({"urlDownloadp7s":"http://h/\"x?SECRET"})",
       R"({"urlDownloadp7s":"http://h/\"x?***"})"},
      {"fragment", R"({"urlDownloadp7s":"http://h/x#SECRET"})",
       R"({"urlDownloadp7s":"http://h/x#***"})"},
      {"text cut short", R"({"urlDownloadp7s":"http://h/x?SECRET)",
       R"({"urlDownloadp7s":"http://h/x?***)"},
      {"no query", R"({"urlDownloadp7s":"http://h/x.p7s"})",
       R"({"urlDownloadp7s":"http://h/x.p7s"})"},
      {"other members keep their text", R"({"value":"a?b","path":"/x?y","x":"urlDownloadp7s"})",
       R"({"value":"a?b","path":"/x?y","x":"urlDownloadp7s"})"},
      {"the key as a value", R"({"x":"urlDownloadp7s","y":"a?b"})",
       R"({"x":"urlDownloadp7s","y":"a?b"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(requestLogText(c.request), c.logged) << c.name;
}

TEST_F(RequestLogTextTest, PreparesNothingWhenTheLogIsOff) {
  // Undoes the logger from SetUp; TearDown then clears it a second time, which does no harm.
  setQuoriLogger(nullptr);
  EXPECT_EQ(requestLogText(R"({"urlDownloadp7s":"http://h/x?SECRET"})"), "");
}

}  // namespace

namespace {

TEST_F(RequestLogTextTest, LongValuesAreLoggedAsTheirLengthAndDigest) {
  // The limit is 256 bytes: 257 is the first length to be summarised, and 256 the last to be kept
  // whole.
  const std::string longText(257, 'a');
  const std::string atLimit(256, 'b');
  const std::string number(300, '7');
  // 9 + 300 + 7 = 316 bytes. With the query hidden 313 remain, still over the limit, so both rules
  // apply. The digest is taken after hiding, since one of the full address would depend on the
  // secret.
  const std::string url = "http://h/" + std::string(300, 'p') + "?SECRET";
  EXPECT_EQ(
      logValueText(longText),
      "[257 bytes, SHA-256 e8d95cc2b4bc198c54b40bd214df958afb65f5e73d2c2eafe0593cf5c635c1f0]");
  EXPECT_EQ(logValueText(atLimit), atLimit);
  // Quotes stay outside the summary and are not counted in its length. A bare number, a key and
  // text that is no JSON are shortened by the same rule as a string value.
  struct Case {
    const char* name;
    std::string request;
    std::string logged;
  } cases[] = {
      {"a value one byte over the limit", R"({"value":")" + longText + R"(","id":1})",
       R"({"value":")" + logValueText(longText) + R"(","id":1})"},
      {"a value at the limit", R"({"value":")" + atLimit + R"("})",
       R"({"value":")" + atLimit + R"("})"},
      {"a long key", R"({")" + longText + R"(":1})", R"({")" + logValueText(longText) + R"(":1})"},
      {"a long number", R"({"n":)" + number + "}", R"({"n":)" + logValueText(number) + "}"},
      {"a long value cut short", R"({"value":")" + longText,
       R"({"value":")" + logValueText(longText)},
      {"a long download address: its query hidden, then summarised",
       R"({"urlDownloadp7s":")" + url + R"("})",
       R"({"urlDownloadp7s":")" + logValueText(url.substr(0, url.find('?')) + "?***") + R"("})"},
      {"not JSON at all", longText, logValueText(longText)},
  };
  for (const Case& c : cases) EXPECT_EQ(requestLogText(c.request), c.logged) << c.name;
}

}  // namespace
