#include "host/JsonMessage.h"
#include "host/JsonTranslator.h"
#include "host/JsonWrapper.h"
#include "host/ParseException.h"
#include "host/ResponseJsonMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace QuorivaneLibrary;

namespace {

TEST(TranslatorTest, ChoosesTheMessageClassByTheQuotedActionKey) {
  JsonTranslator translator;
  std::unique_ptr<Message> tight(translator.translate("{\"action\":\"getVersion\"}"));
  std::unique_ptr<Message> spaced(translator.translate("{\"action\" : \"getVersion\"}"));
  EXPECT_NE(dynamic_cast<JsonMessage*>(tight.get()), nullptr);
  EXPECT_NE(dynamic_cast<ResponseJsonMessage*>(spaced.get()), nullptr);
  EXPECT_EQ(tight->get("action"), "getVersion");
  EXPECT_EQ(spaced->get("action"), "getVersion");
}

TEST(JsonWrapperTest, RejectsTextsThatAreNotObjects) {
  JsonWrapper wrapper;
  try {
    wrapper.parse("[1,2]");
    FAIL() << "no exception";
  } catch (const ParseException& e) {
    EXPECT_STREQ(e.what(), "Error while parsing request: [1,2]\n");
  }
  for (const char* bad : {"", "not json", "{\"a\":", "\"text\"", "42", "null"}) {
    EXPECT_THROW(wrapper.parse(bad), ParseException) << bad;
  }
  EXPECT_STREQ(ParseException().what(), "Error parsing request.");
}

TEST(JsonWrapperTest, IgnoresTextAfterTheRootAndBoundsNesting) {
  JsonWrapper wrapper;
  std::string padded = "{\"action\":\"getVersion\"}";
  padded.append(100, '\0');
  EXPECT_EQ(wrapper.parse(padded)["action"].asString(), "getVersion");
  // Deep nesting is refused instead of exhausting the stack.
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_THROW(wrapper.parse(deep), ParseException);
}

TEST(MessageTest, ReadsMembersAsText) {
  JsonMessage request("{\"action\":\"x\",\"keyLength\":2048,\"flag\":true,\"none\":null,"
                      "\"files\":[\"a\",\"b\"]}");
  EXPECT_EQ(request.get("keyLength"), "2048");
  EXPECT_EQ(request.get("flag"), "true");
  EXPECT_EQ(request.get("none"), "");
  EXPECT_EQ(request.get("missing"), "");
  EXPECT_EQ(request.get("files"), "[\"a\",\"b\"]\n");

  ResponseJsonMessage answer("{\"files\":[\"a\",\"b\"]}");
  try {
    answer.get("files");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Type is not convertible to string");
  }
}

TEST(MessageTest, CompactTextSortsMembersAndEndsWithALineFeed) {
  ResponseJsonMessage one("{\"result\":\"x\"}");
  EXPECT_EQ(one.toString(), "{\"result\":\"x\"}\n");
  EXPECT_EQ(one.toString().size(), 15u);
  ResponseJsonMessage many("{ \"b\" : [1, 2], \"a\": {\"z\":null, \"c\":\"ação\"} }");
  EXPECT_EQ(many.toString(), "{\"a\":{\"c\":\"a\\u00e7\\u00e3o\",\"z\":null},\"b\":[1,2]}\n");
  EXPECT_EQ(many.getText(), "{ \"b\" : [1, 2], \"a\": {\"z\":null, \"c\":\"ação\"} }");
}

}  // namespace
