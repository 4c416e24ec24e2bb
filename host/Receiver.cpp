#include "host/Receiver.h"

#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "commands/ListCertificatesCommand.h"
#include "commands/SignCommand.h"
#include "commands/SignFilesCommand.h"
#include "commands/VersionCommand.h"
#include "host/Command.h"
#include "host/JsonWrapper.h"
#include "host/ResponseJsonMessage.h"
#include "host/SimpleChannel.h"
#include "keystore/ImportCertificateCommand.h"
#include "keystore/RepoChangePasswordCommand.h"
#include "keystore/RepoExportCertiCommand.h"
#include "keystore/RepoGenerateCSRCommand.h"
#include "keystore/RepoInstallCertificateCommand.h"
#include "keystore/RepoRemoveCertficateCommand.h"

#include <functional>
#include <vector>

namespace QuorivaneLibrary {

namespace {

struct ActionEntry {
  const std::string& action;
  std::function<Command*()> create;
};

// The action registry, in the order of the request vocabulary. Actions whose
// Commands are not part of this build are not registered: they are answered
// as unknown actions.
std::vector<ActionEntry> actionTable() {
  return {
      {Actions::LIST_CERTIFICATES, [] { return new ListCertificatesCommand(); }},
      {Actions::SIGN, [] { return new SignCommand(); }},
      {Actions::GET_VERSION, [] { return new VersionCommand(); }},
      {Actions::SIGN_FILES, [] { return new SignFilesCommand(); }},
      {Actions::REPO_EXPORT_CERTIFICATE, [] { return new RepoExportCertiCommand(); }},
      {Actions::REPO_CHANGE_PASSWORD, [] { return new RepoChangePasswordCommand(); }},
      {Actions::REPO_REMOVE_CERTIFICATE, [] { return new RepoRemoveCertficateCommand(); }},
      {Actions::REPO_GENARATE_CSR, [] { return new RepoGenerateCSRCommand(); }},
      {Actions::REPO_INSTALL_CERTIFICATE, [] { return new RepoInstallCertificateCommand(); }},
      {Actions::IMPORT_CERTIFICATE, [] { return new ImportCertificateCommand(); }},
  };
}

// Long enough for any real action name; an answer never echoes a whole request.
constexpr size_t kMaxEchoedAction = 64;

}  // namespace

Receiver::Receiver(SimpleChannel* channel) : channel_(channel) {
  for (const ActionEntry& entry : actionTable()) registerCommand(entry.action, entry.create());
  channel_->attachServer(this);
}

Receiver::~Receiver() {
  for (auto& [name, command] : commands_) delete command;
}

void Receiver::registerCommand(const std::string& action, Command* command) {
  command->setReceiver(this);
  auto [it, inserted] = commands_.emplace(action, command);
  if (!inserted) delete command;
}

Command* Receiver::commandFor(const std::string& action) const {
  const auto it = commands_.find(action);
  return it == commands_.end() ? nullptr : it->second;
}

bool Receiver::receive(Message* request) {
  current_ = request;
  const std::string action = request->get(DictionaryFields::ACTION_FIELD);
  if (Command* command = commandFor(action)) {
    command->execute(request);
  } else {
    answerUnknownAction(action);
  }
  return true;
}

void Receiver::answerUnknownAction(const std::string& action) {
  std::string shown = action.size() > kMaxEchoedAction ? action.substr(0, kMaxEchoedAction) + "..."
                                                       : action;
  logInfo("Unknown action %v", shown);
  Json::Value answer(Json::objectValue);
  answer["error"] = "Ação desconhecida: " + shown;
  // Like a Command's answer, the message belongs to whoever takes it from the
  // application's mailbox.
  send(new ResponseJsonMessage(JsonWrapper::toCompactText(answer)));
}

bool Receiver::send(Message* answer) {
  lastSent_ = answer;
  channel_->send(answer, Channel::TO_CLIENTS);
  return true;
}

Message* Receiver::lastMessage() { return lastSent_; }
int Receiver::direction() { return Channel::TO_CLIENTS; }

}  // namespace QuorivaneLibrary
