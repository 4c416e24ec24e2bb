#pragma once

#include "host/Command.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace QuorivaneLibrary {

// "signFiles": writes a ".detached.p7s" or ".attach.p7s" file for every file
// of "content", from a detached signature made elsewhere: downloaded from
// "urlDownloadp7s", given as Base64 in "masterContent" or the item's "value",
// or read from the item's "sourceFile". The answer lists one
// {"file", "message", "status"} per item.
class SignFilesCommand : public Command {
 public:
  std::string execute(Message* request) override;

 private:
  // The result object of one item. Errors that end the whole action are
  // thrown as ParamExceptionJsonFormat.
  Json::Value signFile(const Json::Value& item, const std::vector<unsigned char>& downloaded);
  Json::Value writeDetached(const std::string& path, const std::string& outName,
                            const std::string& sourceFile,
                            const std::vector<unsigned char>& signature);
  Json::Value writeAttached(const std::string& path, const std::string& outName,
                            const std::string& sourceFile, std::vector<unsigned char> signature);
  // The Base64 signature of an item: "masterContent" when given, else its
  // "value". False when the text is not valid Base64.
  bool decodeSignature(const std::string& value, std::vector<unsigned char>& out);

  std::string masterContent_;
  bool masterDecoded_ = false;
  bool masterValid_ = false;
  std::vector<unsigned char> master_;
};

}  // namespace QuorivaneLibrary
