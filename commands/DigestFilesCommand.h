#pragma once

#include "FileDescriptor.h"
#include "host/Command.h"

#include <json/value.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace CryptoPP {
class HashTransformation;
}

namespace QuorivaneLibrary {

// "digestFiles": the digest ("hash": "SHA1", "SHA-1", "SHA256", "SHA-256",
// "SHA512" or "SHA-512") of every file of "files", answered as one
// {"file": its short name, "hash": Base64 of the digest} per file, in order.
// A file that is missing, no regular file (or one of a file system the kernel
// makes up, such as /proc) or unreadable has "hash": "not exist"; a file is
// read up to the size it had when it was opened, and once per request: the
// same file named again (the same device and inode, under any name) has the
// same answer, so the work follows the bytes of the distinct files named.
// Each file read is held open until the request ends, so that no file made
// meanwhile gets its inode and with it the answer of another. An
// empty list or an unknown hash answers "error"; a list of something other
// than file names {"error": {"id": "5", "message"}}.
class DigestFilesCommand : public Command {
 public:
  std::string execute(Message* request) override;
  // Fills result with the file's short name and its digest; false, with
  // "not exist" for the digest, when the file could not be opened or read to
  // its end. An unknown hash name throws ParamException.
  virtual bool digestFile(std::string fileName, std::string hashName, Json::Value& result);

 private:
  // The Base64 of the digest of the open file's first size bytes, or
  // "not exist" when it cannot be read.
  std::string readDigest(int file, std::uint64_t size, CryptoPP::HashTransformation& hash);

  // A file read in this request: the hash name, its device and inode.
  using DigestKey = std::tuple<std::string, dev_t, ino_t>;
  // The answer ("hash") of a file read, and the file, held open: its inode
  // stays its own while the answer is kept.
  struct Digest {
    std::string hash;
    quori::FileDescriptor file;
  };

  // The one block every file is read through.
  std::vector<unsigned char> block_;
  // The answer of every file read in this request and still held.
  std::map<DigestKey, Digest> digests_;
};

}  // namespace QuorivaneLibrary
