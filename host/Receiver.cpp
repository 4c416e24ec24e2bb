/*
 * Turns each incoming request into a call of the Command for its action. The constructor builds
 * one Command per row of the action table, gives it a pointer to this receiver, and only then
 * attaches to the channel as its server. A request goes from receive through commandFor to
 * Command::execute; an action without a Command gets an error answer, which send passes to the
 * channel's clients. The same Command objects serve all requests, so state kept in a Command
 * carries over from one request to the next.
 */
#include "host/Receiver.h"

#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "Utf8Wide.h"
#include "commands/CheckCommand.h"
#include "commands/ConfigurationLogCommand.h"
#include "commands/CreateCSRCommand.h"
#include "commands/CreateCSRWithVaultCertificateAndSubjectAndSanCommand.h"
#include "commands/CreateCSRWithVaultCertificateCommand.h"
#include "commands/DigestFilesCommand.h"
#include "commands/DnaCommand.h"
#include "commands/GetCertificateCommand.h"
#include "commands/GetFilePathCommand.h"
#include "commands/HasPrivateKeyCommand.h"
#include "commands/InstallCertificateCommand.h"
#include "commands/ListCertificatesCommand.h"
#include "commands/ListCspCommand.h"
#include "commands/ListPKCS11Command.h"
#include "commands/SignCommand.h"
#include "commands/SignDetachedCommand.h"
#include "commands/SignFilesCommand.h"
#include "commands/VersionCommand.h"
#include "commands/createCsrWithSubjectAndSanCommand.h"
#include "commands/getDownloadDirectoryFromIECommand.h"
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

// One row of the registry. The name is a reference to the vocabulary's string and is copied only
// when it becomes the map key; building the table makes no Command until create is called.
struct ActionEntry {
  const std::string& action;
  std::function<Command*()> create;  // a new Command, owned by the receiver at once
};

// The action registry, in the order of the request vocabulary. Actions whose
// Commands are not part of this build are not registered: they are answered
// as unknown actions.
std::vector<ActionEntry> actionTable() {
  // A new action needs a row here. The order has no effect on lookup, but if two rows name the
  // same action, the first wins.
  return {
      {Actions::LIST_CERTIFICATES, [] { return new ListCertificatesCommand(); }},
      {Actions::HAS_PRIVATE_KEY, [] { return new HasPrivateKeyCommand(); }},
      {Actions::SIGN, [] { return new SignCommand(); }},
      {Actions::SIGN_DETACHED, [] { return new SignDetachedCommand(); }},
      {Actions::GET_VERSION, [] { return new VersionCommand(); }},
      {Actions::GET_CERTIFICATE, [] { return new GetCertificateCommand(); }},
      {Actions::DIGEST_FILES, [] { return new DigestFilesCommand(); }},
      {Actions::DNA, [] { return new DnaCommand(); }},
      {Actions::LIST_CSP, [] { return new ListCspCommand(); }},
      {Actions::CHECK, [] { return new CheckCommand(); }},
      {Actions::SETLOGLEVEL, [] { return new ConfigurationLogCommand(); }},
      {Actions::GET_FILE_PATH, [] { return new GetFilePathCommand(); }},
      {Actions::LIST_PKCS11, [] { return new ListPKCS11Command(); }},
      {Actions::INSTALL_CERTIFICATE, [] { return new InstallCertificateCommand(); }},
      {Actions::SIGN_FILES, [] { return new SignFilesCommand(); }},
      {Actions::GET_DOWNLOAD, [] { return new getDownloadDirectoryFromIECommand(); }},
      {Actions::CREATE_CSR, [] { return new CreateCSRCommand(); }},
      {Actions::CREATE_CSR_WITH_VAULT_CERTIFICATE,
       [] { return new CreateCSRWithVaultCertificateCommand(); }},
      {Actions::CREATE_CSR_WITH_SUBJECT_AND_SAN,
       [] { return new createCsrWithSubjectAndSanCommand(); }},
      {Actions::CREATE_CSR_WITH_VAULT_CERTIFICATE_AND_SUBJECT_AND_SAN,
       [] { return new CreateCSRWithVaultCertificateAndSubjectAndSanCommand(); }},
      {Actions::REPO_EXPORT_CERTIFICATE, [] { return new RepoExportCertiCommand(); }},
      {Actions::REPO_CHANGE_PASSWORD, [] { return new RepoChangePasswordCommand(); }},
      {Actions::REPO_REMOVE_CERTIFICATE, [] { return new RepoRemoveCertficateCommand(); }},
      {Actions::REPO_GENARATE_CSR, [] { return new RepoGenerateCSRCommand(); }},
      {Actions::REPO_INSTALL_CERTIFICATE, [] { return new RepoInstallCertificateCommand(); }},
      {Actions::IMPORT_CERTIFICATE, [] { return new ImportCertificateCommand(); }},
  };
}

// Bytes of an unknown action's name its answer echoes, cut at a character: long
// enough for any real action name; an answer never echoes a whole request.
constexpr size_t kMaxEchoedAction = 64;

}  // namespace

Receiver::Receiver(SimpleChannel* channel) : channel_(channel) {
  for (const ActionEntry& entry : actionTable()) {
    // The unique_ptr takes the Command before registration starts, so it is freed even if
    // registering throws.
    registerCommand(entry.action, std::unique_ptr<Command>(entry.create()));
  }
  // Attached last, so that the channel cannot hand over a request while the registry is still
  // being filled.
  channel_->attachServer(this);
}

Receiver::~Receiver() = default;

void Receiver::registerCommand(const std::string& action, std::unique_ptr<Command> command) {
  command->setReceiver(this);
  commands_.emplace(action, std::move(command));  // a second one for the action is dropped
}

// The map keeps ownership of the result. Unlike operator[], find adds no empty entry for an
// unknown action.
Command* Receiver::commandFor(const std::string& action) const {
  const auto it = commands_.find(action);
  return it == commands_.end() ? nullptr : it->second.get();
}

// The result is true for an unknown action too: it says that the request was dealt with, not that
// it succeeded. An exception from the Command's execute is not caught here and reaches the caller.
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
  // A name of up to 64 bytes is echoed whole. One of 100 bytes becomes at most 64 bytes plus three
  // dots, so 67, or slightly fewer when the cut would split a multi-byte character. The log line
  // uses the same shortened text.
  std::string shown = action.size() > kMaxEchoedAction
                          ? quori::cutAtCharacter(action, kMaxEchoedAction) + "..."
                          : action;
  logInfo("Unknown action %v", shown);
  Json::Value answer(Json::objectValue);
  answer["error"] = "Ação desconhecida: " + shown;
  // Like a Command's answer, the message belongs to whoever takes it from the
  // application's mailbox.
  send(new ResponseJsonMessage(JsonWrapper::toCompactText(answer)));
}

// Only the pointer is remembered, without ownership, so what lastMessage returns is valid just as
// long as the message's owner keeps it. It is set before the channel gets the answer, so
// lastMessage already names this one during delivery.
bool Receiver::send(Message* answer) {
  lastSent_ = answer;
  channel_->send(answer, Channel::TO_CLIENTS);
  return true;
}

Message* Receiver::lastMessage() { return lastSent_; }
int Receiver::direction() { return Channel::TO_CLIENTS; }

}  // namespace QuorivaneLibrary
