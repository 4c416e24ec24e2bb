#include "host/JsonMessage.h"
#include "host/JsonTranslator.h"
#include "host/JsonWrapper.h"
#include "host/ParseException.h"
#include "host/RequestLimits.h"
#include "host/ResponseJsonMessage.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <random>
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

// The values of a tree, plus one for each empty list or object: what
// exceededReadingBound counts.
std::size_t countedValues(const Json::Value& value) {
  std::size_t count = 1;
  if (value.isArray() || value.isObject()) {
    if (value.empty()) ++count;
    for (const Json::Value& member : value) count += countedValues(member);
  }
  return count;
}

using Bound = JsonWrapper::ReadingBound;

// The bound text exceeds with at most maxValues values, names of at most
// maxNameBytes bytes, numbers of at most maxNumberChars characters and
// maxDepth levels.
Bound exceeded(const std::string& text, std::size_t maxValues, std::size_t maxNameBytes = 1 << 20,
               std::size_t maxNumberChars = 1 << 20, std::size_t maxDepth = 1 << 20) {
  return JsonWrapper::exceededReadingBound(text,
                                           {maxValues, maxNameBytes, maxNumberChars, maxDepth});
}

TEST(JsonWrapperTest, CountsTheValuesTheReaderWouldBuild) {
  // Brackets and commas inside strings and comments are no values; a quote
  // in a comment or after a backslash ends no string.
  const std::string texts[] = {
      R"({"action":"check"})",
      R"({"a":[1,2,3],"b":{"c":null,"d":[true,false]}})",
      R"({"a":"[,{","b":"\"[,{"})",
      R"({"a":"\\","b":[1,[2,{}]],"c":[]})",
      "{\"a\":1 /* \" [,, */ ,\"b\":[2] // \" ,[\n}",
      "{\"a\":[1 // [,\"\r,2]}",
      std::string(R"({"a":")") + std::string(5000, 'x') + R"(","b":[1,2]})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    Json::Value root;
    ASSERT_TRUE(JsonWrapper::parseObject(text, root));
    const std::size_t values = countedValues(root);
    EXPECT_EQ(exceeded(text, values), Bound::kNone);
    EXPECT_EQ(exceeded(text, values - 1), Bound::kValues);
  }
  // An unterminated string or comment hides what follows it from the reader
  // too; the count stops there without reading past the text.
  EXPECT_EQ(exceeded(R"({"a":"[[[[)", 2), Bound::kNone);
  EXPECT_EQ(exceeded(R"({"a":"\)", 2), Bound::kNone);
  EXPECT_EQ(exceeded("{/* [[[[", 2), Bound::kNone);
}

TEST(JsonWrapperTest, BoundsTheLengthOfMemberNamesNotOfTexts) {
  const struct {
    std::string text;
    bool exceeds;  // with names of at most 4 bytes
  } cases[] = {
      {R"({"four":"a text longer than four"})", false},
      {R"({"fives":1})", true},
      {"{\"fives\" \n\t:1}", true},
      {"{\"fives\" /* : */ // \"\n :1}", true},
      {R"({"a":["fives"],"b":"fives"})", false},
      {R"({"a":{"b\"cd":1}})", true},  // five bytes between the quotes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exceeded(c.text, 1000, 4), c.exceeds ? Bound::kMemberName : Bound::kNone) << c.text;
  }
}

TEST(JsonWrapperTest, BoundsTheLengthOfNumbersNotOfTextsOrComments) {
  const struct {
    std::string text;
    bool exceeds;  // with numbers of at most 5 characters
  } cases[] = {
      {R"({"a":12345,"b":-1234,"c":[1.234,-1e10]})", false},
      {R"({"a":123456})", true},
      {R"({"a":-12345})", true},
      {R"({"a":[1,1.2345]})", true},
      {R"({"a":1e+100})", true},
      {R"({"a":0,"b":-0.5E-3})", true},
      {R"({"a":"123456","b":true,"c":null,"d":false})", false},
      {"{\"a\":1 /* 123456 */ // 123456\n}", false},
      {R"({"123456":"-123456"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exceeded(c.text, 1000, 1000, 5), c.exceeds ? Bound::kNumber : Bound::kNone) << c.text;
  }
  // A number too large for a double, which the reader would fail on, is over
  // the bound however short.
  const struct {
    std::string number;
    bool exceeds;
  } ranges[] = {
      {"1e999", true},
      {"-1E309", true},
      {"-" + std::string(309, '9'), true},
      {std::string(308, '9'), false},
      {"1.7976931348623157e308", false},
      {"1e-999", false},  // read as 0
  };
  for (const auto& r : ranges) {
    EXPECT_EQ(exceeded(R"({"a":)" + r.number + "}", 1000, 1000, 400),
              r.exceeds ? Bound::kNumber : Bound::kNone)
        << r.number;
  }
  // Each bound is told apart from the others.
  EXPECT_EQ(exceeded(R"({"a":[[1]]})", 1000, 1000, 1000, 2), Bound::kDepth);
  EXPECT_EQ(exceeded(R"({"a":[1,2,3]})", 3, 1000, 1000), Bound::kValues);
  EXPECT_EQ(exceeded(R"({"a":[123]})", 1000, 1000, 2), Bound::kNumber);
}

TEST(JsonWrapperTest, BoundsTheDepthTheReaderReads) {
  // Levels close as well as open: siblings do not add up; brackets in
  // strings and comments are no levels.
  const struct {
    std::string text;
    bool exceeds;  // with at most 3 levels
  } cases[] = {
      {R"({"a":[[1]]})", false},
      {R"({"a":[[[1]]]})", true},
      {R"({"a":[[1],[2],{"b":3}],"c":{"d":{}}})", false},
      {R"({"a":[{"b":{}}]})", true},
      {R"({"a":"[[[[","b":[[]]})", false},
      {"{\"a\":[[1]] /* [[[[ */ // [[[\n}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exceeded(c.text, 1000, 1000, 1000, 3), c.exceeds ? Bound::kDepth : Bound::kNone)
        << c.text;
  }
  // The request bound is the depth the library reads: one level more and it
  // fails to read the text at all.
  const auto nested = [](std::size_t levels) {
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  Json::Value root;
  EXPECT_EQ(exceeded(nested(kMaxRequestDepth), 1 << 20, 1000, 1000, kMaxRequestDepth),
            Bound::kNone);
  EXPECT_TRUE(JsonWrapper::parseObject(nested(kMaxRequestDepth), root));
  EXPECT_EQ(exceeded(nested(kMaxRequestDepth + 1), 1 << 20, 1000, 1000, kMaxRequestDepth),
            Bound::kDepth);
  EXPECT_FALSE(JsonWrapper::parseObject(nested(kMaxRequestDepth + 1), root));
}

TEST(JsonWrapperTest, AcceptsExactlyWhatTheDefaultReaderAccepts) {
  // Each text with the verdict of jsoncpp's Json::Reader with its default
  // features; the oracle is asked too, so a library change shows here.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"{\"action\":\"getVersion\"}", true},
      {"{\"action\":\"getVersion\",}", false},             // trailing comma in an object
      {"{\"a\":[1,2,]}", false},                           // trailing comma in an array
      {"\xEF\xBB\xBF{\"action\":\"getVersion\"}", false},  // byte-order mark
      {"{\"a\":+1}", false},                               // leading plus
      {"{\"a\":'x'}", false},                              // single quotes
      {"{\"a\":NaN}", false},
      {"{\"a\":Infinity}", false},
      {"{a:1}", false},  // unquoted key
      {"{\"a\":[1,,2]}", false},
      {"{/* comment */\"a\":1}", true},
      {"{\"a\":1} // comment", true},
      {"{\"a\":1} trailing text", true},
      {"{\"a\":1,\"a\":2}", true},  // duplicate key: the last wins
      {"{\"a\":01}", true},
      {"{\"a\":1.}", true},
      {"{\"a\":\"\\udc00\"}", true},    // a lone low surrogate
      {"{\"a\":\"\\ud800\"}", false},   // a lone high surrogate
      {"{\"a\":\"tab\there\"}", true},  // a raw control character
      {"{\"a\":99999999999999999999999}", true},
      {"{\"\":1,}", true},  // the reader's own quirk: a comma after an empty key
      {"{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}", true},
      {"{\"a\":" + std::string(1200, '[') + std::string(1200, ']') + "}",
       false},  // its nesting limit
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader oracle;
#pragma GCC diagnostic pop
  for (const auto& c : cases) {
    Json::Value root;
    bool oracleAccepts = false;
    try {
      oracleAccepts = oracle.parse(c.text, root, false) && root.isObject();
    } catch (const std::exception&) {  // its nesting limit
    }
    EXPECT_EQ(oracleAccepts, c.accepted) << "oracle: " << c.text.substr(0, 60);
    Json::Value parsed;
    EXPECT_EQ(JsonWrapper::parseObject(c.text, parsed), c.accepted) << c.text.substr(0, 60);
    if (c.accepted) {
      EXPECT_EQ(parsed, root) << c.text;
    }
  }
}

TEST(JsonWrapperTest, LargeTextsReadAsTheWholeTextReads) {
  // Large requests are read with their long strings set aside; the outcome,
  // tree or error text, must be the reader's own over the whole text.
  const std::string big(300000, 'A');
  const std::string b64 = std::string(400000, 'Q') + "+/9=";
  const std::string sign = "{\"action\":\"sign\",\"content\":[{\"id\":1,\"value\":\"" + b64 +
                           "\"},{\"id\":2,\"value\":\"" + big + "\"}],\"hash\":\"SHA256\"}";
  const std::string cases[] = {
      sign,
      sign + std::string(100, '\0'),                              // Firefox padding
      "{\"a\":\"" + big + "\\n\",\"b\":\"" + big + "\"}",         // one with an escape
      "{\"" + big + "\":1}",                                      // a long key
      "{\"a\":\"\\u0001quori-set-aside-0\"} \"" + big + "\"",     // a stand-in look-alike
      "{\"a\":\"\x01quori-set-aside-0\",\"b\":\"" + big + "\"}",  // ... raw
      "{\"a\":\"\x01quori-set-aside-1\"} \"" + big + "\"",
      "{\"a\":/* \" */\"" + big + "\"}",  // a quote in a comment
      "{\"a\":\"" + big + "\", // \"\n \"b\":2}",
      "{\"a\":[\"" + big + "\",\"" + big + "\"]}",
      "{\"a\":\"" + big + "\",}",  // trailing comma
      "{\"a\":\"" + big + "\"",    // unterminated object
      "{\"a\":\"" + big,           // unterminated string
      "[\"" + big + "\"]",         // not an object
      "{\"a\":\"" + big + "\"} trailing",
      "{\"a\":" + std::string(2000, '[') + "\"" + big + "\"" + std::string(2000, ']') + "}",
      "{\"a\":\"\x7f\xc3\xa9\t" + big + "\"}",                 // raw bytes kept
      "{\"a\":\"" + big + std::string(1, '\0') + big + "\"}",  // a raw NUL inside
      "{\"a\":\"" + big + "\\u0000" + big + "\"}",             // an escaped one
      "/**/" + sign,                                           // comments ...
      "// \"\r\n{\"a\"://\r\"" + big + "\"/* \" */}",
      "{\"a\":\"" + big + "\"} /* \"" + big + "\" */",
      "{\"a\":\"" + big + "\" /* \"",  // ... left open
      "{\"a\":\"" + big + "\" / }",    // a slash that starts none
      "{\"a\":\"" + big + "\"} /",
      "{/*\x01quori-set-aside-0*/\"a\":\"" + big + "\"}",
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader oracle;
#pragma GCC diagnostic pop
  for (const std::string& text : cases) {
    const std::string name = text.substr(0, 40);
    Json::Value expected;
    bool oracleAccepts = false;
    try {
      oracleAccepts = oracle.parse(text, expected, false) && expected.isObject();
    } catch (const std::exception&) {
    }
    Json::Value parsed;
    std::string errors;
    ASSERT_EQ(JsonWrapper::parseObject(text, parsed, &errors), oracleAccepts) << name;
    // Read in place, the long strings stay in the text: the tree is the same,
    // and the text is the given one again once the cut quotes are restored.
    std::string inPlace = text;
    std::vector<std::size_t> cutQuotes;
    if (oracleAccepts) {
      EXPECT_TRUE(parsed == expected) << name;
      const Json::Value root = JsonWrapper::parseInPlace(inPlace, cutQuotes);
      EXPECT_TRUE(root == expected) << name;
      for (std::size_t quote : cutQuotes) {
        EXPECT_EQ(inPlace[quote], '\0') << name;
        inPlace[quote] = '"';
      }
      EXPECT_TRUE(inPlace == text) << name;
    } else {
      JsonWrapper wrapper;
      EXPECT_THROW(wrapper.parse(text), ParseException) << name;
      EXPECT_THROW(JsonWrapper::parseInPlace(inPlace, cutQuotes), ParseException) << name;
      EXPECT_TRUE(cutQuotes.empty() && inPlace == text) << name;
    }
  }
}

// A comment, where the reader allows one, leaves the long strings where they
// lie: it costs no copy of them.
TEST(JsonWrapperTest, CommentsLeaveLongStringsInPlace) {
  const std::string big(300000, 'A');
  for (const std::string& given :
       {"/**/{\"a\":\"" + big + "\"}", "{\"a\": // \"\n\"" + big + "\" /* \" */}"}) {
    std::string text = given;
    std::vector<std::size_t> cutQuotes;
    const Json::Value root = JsonWrapper::parseInPlace(text, cutQuotes);
    EXPECT_EQ(cutQuotes.size(), 1u) << given.substr(0, 20);
    EXPECT_EQ(root["a"].asString(), big);
  }
}

TEST(JsonMessageTest, LargeRequestKeepsItsTextAndItsContentInPlace) {
  // A request of megabytes: its content is read where it lies in the text,
  // yet the message's text and tree read as they were given.
  const std::string content = std::string(3 << 20, 'Q') + "==";
  const std::string text = "{\"action\":\"sign\",\"content\":[{\"id\":1,\"value\":\"" + content +
                           "\"}],\"type\":\"detached\"}";
  JsonMessage message(text);
  EXPECT_EQ(message.getText(), text);
  EXPECT_EQ(message.get("type"), "detached");
  const Json::Value& value = (*message.parsedRoot())["content"][0]["value"];
  const char* begin = nullptr;
  const char* end = nullptr;
  ASSERT_TRUE(value.getString(&begin, &end));
  EXPECT_EQ(std::string(begin, end), content);
  const Json::Value copy = message.getJson();
  EXPECT_EQ(copy["content"][0]["value"].asString(), content);
  EXPECT_EQ(JsonWrapper::toCompactText(copy), JsonWrapper::toCompactText(*message.parsedRoot()));
}

// The library's compact writer as the answers were first written: the oracle
// of the compact text.
std::string libraryCompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = false;
  builder["commentStyle"] = "None";
  return Json::writeString(builder, value) + "\n";
}

TEST(JsonWrapperTest, CompactTextIsTheLibraryWritersTextByteForByte) {
  Json::Value nested(Json::objectValue);
  nested["z"] = Json::Value(Json::arrayValue);
  nested["a"]["b"]["c"].append(Json::Value(Json::objectValue));
  nested["a"]["b"]["c"].append(Json::Value(Json::arrayValue));
  nested["a"]["list"].append(1);
  nested["a"]["list"].append("x");
  nested["a"]["list"].append(Json::Value());
  const std::string binary("\0\x01\x1f\x7f\x80\xff\xc3(\xed\xa0\x80", 11);  // not UTF-8
  Json::Value keys(Json::objectValue);
  keys["Ação"] = 1;
  keys["tab\there"] = 2;
  keys[std::string("nul\0key", 7)] = 3;
  keys["\"quoted\" \\ /"] = 4;
  keys["B"] = 5;
  keys["a"] = 6;
  keys[""] = 7;
  const Json::Value values[] = {
      Json::Value(Json::objectValue),
      Json::Value(Json::arrayValue),
      Json::Value(),
      Json::Value(true),
      Json::Value(false),
      Json::Value(0),
      Json::Value(-1),
      Json::Value(2147483647),
      Json::Value(Json::Int64(-9223372036854775807LL - 1)),
      Json::Value(Json::UInt64(18446744073709551615ULL)),
      Json::Value(0.1),
      Json::Value(-0.0),
      Json::Value(1e300),
      Json::Value(1.5e-7),
      Json::Value(123456789.125),
      Json::Value("plain ASCII with blanks, ~ and {braces} [brackets] : ,"),
      Json::Value("Certificado não encontrado: A\u00e7\u00e3o € 😀"),
      Json::Value("controls \b\f\n\r\t\x01\x1f and DEL \x7f"),
      Json::Value("quote \" backslash \\ slash /"),
      Json::Value(binary),
      Json::Value(std::string(100000, 'Q') + "=="),
      nested,
      keys,
  };
  for (const Json::Value& value : values) {
    EXPECT_EQ(JsonWrapper::toCompactText(value), libraryCompactText(value))
        << libraryCompactText(value).substr(0, 200);
    Json::Value answer;
    answer["result"].append(value);
    answer["error"]["message"] = value;
    EXPECT_EQ(JsonWrapper::toCompactText(answer), libraryCompactText(answer));
  }
}

TEST(JsonWrapperTest, LongStringsWithEscapesAreTheLibraryWritersTextAndSize) {
  // Strings the writer quotes in pieces: every byte value, and characters
  // (valid, overlong, cut short or lead bytes alone) lying across the places
  // where a piece may end.
  std::mt19937 random(20261218);
  std::string everyByte(3 * 65536 + 17, '\0');
  for (char& byte : everyByte) byte = static_cast<char>(random() & 0xff);
  std::vector<std::string> texts = {everyByte, std::string(200000, '\x02')};
  for (const char* character : {"\xc3\xa7", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3", "\xe2\x82",
                                "\xf0\x9f\x98", "\xf7\xbf\xbf\xbf", "\xf8", "\xbf", "\xc0\x80"}) {
    for (std::size_t start = 65530; start <= 65536; ++start) {
      std::string text(start, '\x01');
      text += character;
      text += std::string(1000, 'x') + "\x01";
      texts.push_back(text);
      texts.push_back(text.substr(0, start + 2));  // a character cut by the string's end
    }
  }
  for (const std::string& text : texts) {
    const Json::Value value(text);
    const std::string whole = JsonWrapper::toCompactText(value);
    ASSERT_EQ(whole, libraryCompactText(value));
    EXPECT_EQ(JsonWrapper::compactTextSize(value), whole.size());
    EXPECT_EQ(JsonWrapper::compactStringSize(text.data(), text.data() + text.size()),
              whole.size() - 1);
    for (const std::size_t bytes : {std::size_t{65536}, std::size_t{200000}, whole.size() - 3}) {
      EXPECT_EQ(JsonWrapper::toCompactTextPrefix(value, bytes), whole.substr(0, bytes)) << bytes;
    }
  }
}

TEST(JsonWrapperTest, CountedStringSizeIsTheLengthTheLibraryWriterWrites) {
  // Each piece at every place in a block of 16 bytes and across its end,
  // after plain text, control bytes or bytes that lead no character, and
  // again after itself.
  const std::string pieces[] = {
      "\"",
      "\\",
      "\b\f\n\r\t",
      std::string("\x00\x01\x07\x0b\x0e\x1f", 6),
      " ~\x7f/",
      "\xc3\xa7",          // U+00E7
      "\xe2\x82\xac",      // U+20AC
      "\xf0\x9f\x98\x80",  // U+1F600, a surrogate pair
      "\xf4\x8f\xbf\xbf",  // U+10FFFF
      "\xf7\xbf\xbf\xbf",  // beyond U+10FFFF, decoded all the same
      "\xed\xa0\x80",      // a surrogate written as UTF-8
      "\xed\xa0\x80\xed\xb0\x80",
      "\xc0\x80",          // overlong
      "\xe0\x80\x80",      // overlong
      "\xf0\x80\x80\x80",  // overlong
      "\xc3(",             // a lead byte taking an ASCII byte with it
      "\xf0\x9f\x98",      // cut short
      "\xff\xfe\xf8\x80\xbf",
  };
  for (const std::string& piece : pieces) {
    for (const char fill : {'a', '\x02', '\xff'}) {
      for (std::size_t before = 0; before <= 33; ++before) {
        std::string text(before, fill);
        text += piece + "z" + piece;
        // And the piece ending the text, cut at each of its bytes.
        for (std::size_t cut = text.size() - piece.size(); cut <= text.size(); ++cut) {
          const std::string counted = text.substr(0, cut);
          const std::string written = libraryCompactText(Json::Value(counted));
          ASSERT_EQ(JsonWrapper::compactStringSize(counted.data(), counted.data() + counted.size()),
                    written.size() - 1)
              << written;
        }
      }
    }
  }
}

TEST(JsonWrapperTest, CompactTextWrittenInPiecesIsTheWholeText) {
  std::string escaped;
  for (int i = 0; i < 100000; ++i) escaped += "\x02\xc3\xa9\"\xff";
  Json::Value nested(Json::objectValue);
  nested["plain"] = std::string(300000, 'Q');
  nested["escaped"].append(escaped);
  nested["escaped"].append(1.5);
  nested["short"] = "ação";
  for (const Json::Value& value : {Json::Value("x"), Json::Value(escaped), nested}) {
    std::string pieces;
    std::size_t calls = 0;
    JsonWrapper::writeCompactText(value, [&](const char* bytes, std::size_t size) {
      pieces.append(bytes, size);
      ++calls;
    });
    EXPECT_EQ(pieces, JsonWrapper::toCompactText(value));
    EXPECT_LE(calls, pieces.size() / 1000 + 2) << "handed on in pieces, not byte by byte";
  }
}

TEST(JsonWrapperTest, CompactTextPrefixIsTheStartOfTheWholeText) {
  // Cut anywhere: inside escapes, multi-byte characters (valid or not),
  // names, numbers and between values.
  const std::string mixed =
      std::string("a\x02\"\\", 4) + "ç€😀" + std::string("\xff\xc3(\xf0", 4) + "z";
  Json::Value nested(Json::objectValue);
  nested["list"].append(mixed);
  nested["list"].append(-12.5);
  nested["list"].append(Json::Value(Json::objectValue));
  nested["ação"]["k"] = mixed;
  nested["n"] = Json::UInt64(18446744073709551615ULL);
  for (const Json::Value& value : {Json::Value(mixed), nested}) {
    const std::string whole = JsonWrapper::toCompactText(value);
    for (std::size_t bytes = 0; bytes <= whole.size() + 1; ++bytes) {
      EXPECT_EQ(JsonWrapper::toCompactTextPrefix(value, bytes), whole.substr(0, bytes)) << bytes;
    }
  }
}

TEST(MessageTest, ReadsALongListAsTheStartOfItsText) {
  // 2 MiB of control bytes are 12 MiB of text; the list is read as the start
  // of that text (enough to tell it from every word an action takes).
  const std::string controls(2 << 20, '\x02');
  JsonMessage request("{\"action\":\"x\",\"encoding\":[\"" + controls + "\"],\"files\":[1]}");
  Json::Value list(Json::arrayValue);
  list.append(controls);
  const std::string whole = JsonWrapper::toCompactText(list);
  ASSERT_GT(whole.size(), kMaxMemberTextBytes);
  EXPECT_EQ(request.get("encoding"), whole.substr(0, kMaxMemberTextBytes));
  EXPECT_EQ(request.get("files"), "[1]\n");
}

TEST(MessageTest, ReadsMembersAsText) {
  JsonMessage request(
      "{\"action\":\"x\",\"keyLength\":2048,\"flag\":true,\"none\":null,"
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
