#pragma once

#include "host/Command.h"
#include "signer/Pkcs11ModulePolicy.h"

#include <json/value.h>

#include <string>

namespace QuorivaneLibrary {

// "listPKCS11": which of the candidate modules of "pkcs11List" (objects with
// "description", "path", "os"; an array, or an object visited in member-name
// order) are installed, answered in order as {"description", "path": the file
// name of the path, "os"}. Only paths that the PKCS#11 loader would load are
// listed. None answers "error"; a list of more than kMaxRequestListElements
// candidates answers a text saying so, no path looked at.
class ListPKCS11Command : public Command {
 public:
  std::string execute(Message* request) override;

  // Whether the module file at path is installed: an absolute path to a
  // regular file (links followed), as the PKCS#11 loader requires.
  virtual bool moduleExists(std::string path);

 protected:
  Json::Value moduleList;

 private:
  quori::signer::Pkcs11ModuleRule moduleRule_;
};

}  // namespace QuorivaneLibrary
