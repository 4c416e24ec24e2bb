/*
 * Puts requests to host commands in two ways and builds the JSON that tests send and expect.
 * HostHome has a home and config folder of its own and starts the host executable there for each
 * request: the JSON is framed onto standard input, and the reply on standard output is unframed
 * and parsed. answerInProcess needs no process and lets a Command answer through a local channel,
 * adapter and receiver. Settings files and the logging setup have to be in place before the
 * request that should see them, because each ask starts a new host.
 */
#include "commands/CommandTestSupport.h"

#include "host/ChannelAdapter.h"
#include "host/Command.h"
#include "host/JsonMessage.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>

namespace quori::test {

std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value parseJson(const std::string& text) {
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // Bad JSON fails the test but does not stop it; the caller still gets whatever root holds.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    ADD_FAILURE() << "not JSON: " << text << "\n" << errors;
  }
  return root;
}

Json::Value actionRequest(const std::string& action, const Json::Value& members) {
  Json::Value request = members.isObject() ? members : Json::Value(Json::objectValue);
  // Set last, so it replaces an action already among the members.
  request["action"] = action;
  return request;
}

HostHome::HostHome() : host_(hostExecutable()) {
  std::filesystem::create_directories(configFolder());
}

void HostHome::writeUserDirs(const std::string& text) const {
  writeFile(configFolder() + "/user-dirs.dirs", text);
}

void HostHome::writeRegistry(const std::string& text) const {
  std::filesystem::create_directories(home_.file(".quori-signer"));
  writeFile(home_.file(".quori-signer/registry.reg"), text);
}

std::string HostHome::logToFile() {
  const std::string folder = home_.file("host");
  std::filesystem::create_directories(folder);
  host_ = folder + "/QuoriSignerHost";
  // Later requests run this copy, with the ini file beside it. copy_file throws if the target
  // exists, which allows one call per HostHome.
  std::filesystem::copy_file(hostExecutable(), host_);
  std::filesystem::copy_file(binDir() + "/libQuoriSignerHostUI.so",
                             folder + "/libQuoriSignerHostUI.so");
  writeFile(folder + "/QuoriSignerHost.ini", "[QuorLog]\nLogLevel=1\n");
  return folder + "/QuoriSignerHost.log";
}

std::map<std::string, std::string> HostHome::environment(
    const std::map<std::string, std::string>& more) const {
  std::map<std::string, std::string> env = {{"HOME", path()}, {"XDG_CONFIG_HOME", configFolder()}};
  // The caller's values win, even over HOME.
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

Json::Value HostHome::ask(const Json::Value& request,
                          const std::map<std::string, std::string>& moreEnvironment) const {
  return askText(compactJson(request), moreEnvironment);
}

Json::Value HostHome::askText(const std::string& requestText,
                              const std::map<std::string, std::string>& moreEnvironment) const {
  RunOptions options;
  options.input = frame(requestText);
  options.env = environment(moreEnvironment);
  const RunResult run = runProgram(host_, {host_, "chrome-extension://quori-test/"}, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return parseJson(unframe(run.out));
}

Json::Value answerInProcess(QuorivaneLibrary::Command& command, const Json::Value& request) {
  using namespace QuorivaneLibrary;
  SimpleChannel channel("SimpleChannel-01");
  ChannelAdapter adapter(&channel);
  Receiver receiver(&channel);
  channel.attachClient(&adapter);
  command.setReceiver(&receiver);
  JsonMessage message(compactJson(request));
  command.execute(&message);
  // The receiver is a local of this function, so the command must not keep a pointer to it after
  // the return.
  command.setReceiver(nullptr);
  std::unique_ptr<Message> answer(adapter.lastMessage());
  if (!answer) {
    ADD_FAILURE() << "no answer";
    return Json::Value();
  }
  return parseJson(answer->toString());
}

Json::Value errorAnswer(const std::string& text) {
  Json::Value answer(Json::objectValue);
  answer["error"] = text;
  return answer;
}

Json::Value resultAnswer(const Json::Value& value) {
  Json::Value answer(Json::objectValue);
  answer["result"] = value;
  return answer;
}

}  // namespace quori::test
