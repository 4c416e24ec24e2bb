#pragma once

#include "commands/AttachedSignatureEncoder.h"
#include "host/Command.h"
#include "keystore/HostFolders.h"

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

namespace QuorivaneLibrary {

// "signFiles": writes a ".detached.p7s" or ".attach.p7s" file for every file
// of "content", from a detached signature made elsewhere: downloaded from
// "urlDownloadp7s", given as Base64 in "masterContent" or the item's "value",
// or read from the item's "sourceFile". The answer lists one
// {"file", "message", "status"} per item. "content" holds at most
// kMaxRequestListElements objects whose members are texts; another list, or
// one whose answer could be larger than the browser takes, is refused before
// any file is written.
class SignFilesCommand : public Command {
 public:
  std::string execute(Message* request) override;

 private:
  // The result object of one item: every failure is that item's
  // {"status": false} and writes nothing. Only a signature that belongs to
  // the data file (its signers' message digests match, and content it carries
  // is the data file) is ever written, and only to an absolute ".p7s" or
  // ".p7m" name that is no link, folder or device, nor a file that is
  // anything but a signature of the same data file.
  Json::Value signFile(const Json::Value& item, const std::vector<unsigned char>& downloaded);
  Json::Value writeDetached(const std::string& path, const std::string& outName,
                            const std::string& sourceFile, int dataFd,
                            const std::vector<unsigned char>& signature);
  Json::Value writeAttached(const std::string& path, const std::string& outName,
                            const std::string& sourceFile, int dataFd,
                            AttachedSignatureEncoder& encoder);
  // The Base64 signature of an item: "masterContent" when given, else its
  // "value". False when the text is not valid Base64.
  bool decodeSignature(const std::string& value, std::vector<unsigned char>& out);

  // The host's own folders for the check before an item's digest, looked up
  // once per request when an item needs them.
  std::optional<HostFolders> hostFolders_;
  std::string masterContent_;
  bool masterDecoded_ = false;
  bool masterValid_ = false;
  std::vector<unsigned char> master_;
};

}  // namespace QuorivaneLibrary
