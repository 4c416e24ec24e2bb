// A test whose dialog calls are answered by a script and recorded, both in
// files of its own temporary folder.
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quori::test {

class ScriptedDialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORI_DIALOG_RECORD", recordPath().c_str(), 1);
    script({});
  }

  void TearDown() override {
    unsetenv("QUORI_DIALOG_RECORD");
    unsetenv("QUORI_DIALOG_SCRIPT");
  }

  // Starts a new script: the next dialog calls are answered by these lines.
  void script(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const std::string path = dir_.file("script-" + std::to_string(++scripts_));
    writeFile(path, text);
    setenv("QUORI_DIALOG_SCRIPT", path.c_str(), 1);
  }

  std::string recordPath() const { return dir_.file("record.jsonl"); }

  // Every recorded call, each line read as one JSON object; the record is
  // emptied for the next step.
  std::vector<Json::Value> takeRecords() {
    std::vector<Json::Value> records;
    const std::string text = readFile(recordPath());
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "record line without its line feed";
      const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
      Json::Value value;
      Json::CharReaderBuilder builder;
      builder["failIfExtra"] = true;
      builder["strictRoot"] = true;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors))
          << line << "\n"
          << errors;
      EXPECT_TRUE(value.isObject() && value["function"].isString() && value["arguments"].isArray())
          << line;
      records.push_back(value);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    writeFile(recordPath(), "");
    return records;
  }

  static Json::Value call(const std::string& function, const Json::Value& arguments) {
    Json::Value v(Json::objectValue);
    v["function"] = function;
    v["arguments"] = arguments;
    return v;
  }

  static Json::Value args(std::initializer_list<Json::Value> values) {
    Json::Value a(Json::arrayValue);
    for (const auto& v : values) a.append(v);
    return a;
  }

  TempDir dir_;
  int scripts_ = 0;
};

}  // namespace quori::test
