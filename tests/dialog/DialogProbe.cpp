// Runs every dialog operation of the application object once and prints what
// came back as one JSON line. The tests start copies of it in folders with
// and without a dialog library beside it.
#include "host/JsonWrapper.h"
#include "host/ParseException.h"
#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"

#include <cstdio>
#include <string>

using QuorivaneLibrary::JsonWrapper;
using QuorivaneLibrary::QuoriApplication;

// Gathers the outcomes in one JSON object and writes it only at the end, so a test can compare a
// whole run at once. The order of the calls is fixed, because a dialog script is used up line by
// line: two PINs, a file, a file list, a file with its password, then the command. Arguments that
// a call may change start with recognisable contents, so that a call which left them alone shows
// in the output.
int main() {
  QuoriApplication* app = QuoriApplication::getInstance();
  Json::Value out(Json::objectValue);

  QuorivaneLibrary::QuoriSignerFactory factory;
  out["libraryLoaded"] = factory.getLibraryHandle("QuoriSignerHostUI.dll") != nullptr;

  out["getUserPin"] = app->getUserPin(false, "Entre com o PIN:", "Token", 0);
  out["getUserPinConfirmed"] = app->getUserPin(true, "Nova senha:", "Confirme a senha", 1);
  out["getFilePath"] = app->getFilePath("/proposed/file.txt");

  char folder[2048] = {};
  char* list = nullptr;
  Json::Value multiple(Json::objectValue);
  multiple["result"] = app->getMultipleFilePaths(folder, &list);
  multiple["folder"] = folder;
  // A null list becomes JSON null, distinct from an empty text; the Json::Value constructor does
  // not accept a null character pointer.
  multiple["list"] = list ? Json::Value(list) : Json::Value();
  out["getMultipleFilePaths"] = multiple;

  std::string path = "unchanged-path";
  std::string password = "unchanged-password";
  Json::Value withPassword(Json::objectValue);
  withPassword["result"] = app->getFileWithPassword(path, password, 0);
  withPassword["path"] = path;
  withPassword["password"] = password;
  out["getFileWithPassword"] = withPassword;

  out["setPasswordPolicy"] = app->setPasswordPolicy(3);
  out["setFingerPrintAndSerial"] = app->setFingerPrintAndSerial(7, 9);

  QuorivaneLibrary::PinPromptParams prompt;
  prompt.messageLabel = "Entre com a senha atual do certificado";
  Json::Value reply(Json::objectValue);
  // This marker stays in the output only when executeCommand leaves the reply as it was.
  reply["untouched"] = true;
  Json::Value request(Json::objectValue);
  request["action"] = "probe";
  try {
    app->executeCommand(prompt, request, reply);
    out["executeCommand"] = reply;
  } catch (const QuorivaneLibrary::ParseException&) {
    out["executeCommand"] = "ParseException";
  }

  const std::string text = JsonWrapper::toCompactText(out);
  // No line feed is added here: the text already ends with the one runProbe looks for.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
