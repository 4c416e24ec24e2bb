#pragma once

#include "host/Command.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace QuorivaneLibrary {

// "digestFiles": the digest ("hash": "SHA1", "SHA-1", "SHA256", "SHA-256",
// "SHA512" or "SHA-512") of every file of "files", answered as one
// {"file": its short name, "hash": Base64 of the digest} per file, in order.
// A file that is missing, no regular file (or one of a file system the kernel
// makes up, such as /proc) or unreadable has "hash": "not exist"; a file is
// read up to the size it had when it was opened. An empty list or an unknown
// hash answers "error"; a list of something other than file names
// {"error": {"id": "5", "message"}}.
class DigestFilesCommand : public Command {
 public:
  std::string execute(Message* request) override;
  // Fills result with the file's short name and its digest; false, with
  // "not exist" for the digest, when the file could not be opened or read to
  // its end. An unknown hash name throws ParamException.
  virtual bool digestFile(std::string fileName, std::string hashName, Json::Value& result);

 private:
  // The one block every file is read through.
  std::vector<unsigned char> block_;
};

}  // namespace QuorivaneLibrary
