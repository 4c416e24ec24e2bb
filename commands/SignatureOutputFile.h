#pragma once

#include "UnnamedFile.h"

#include <cstddef>
#include <memory>
#include <string>

namespace QuorivaneLibrary {

// A signature file being written: the bytes go to a file without a name in
// the target's folder, which takes the target's name only when commit()
// succeeds. Until then an existing file of that name is left alone, and a
// failure (or a process killed half-way) leaves no file behind. The target is
// never written through a symbolic link nor replaced unless it is a regular
// file.
class SignatureOutputFile {
 public:
  explicit SignatureOutputFile(std::string target);
  ~SignatureOutputFile();  // drops the file unless committed
  SignatureOutputFile(const SignatureOutputFile&) = delete;
  SignatureOutputFile& operator=(const SignatureOutputFile&) = delete;

  // Whether target may be written: it does not exist, or it is a regular
  // file (not a symbolic link, a folder, a device or a pipe).
  static bool targetIsReplaceable(const std::string& target);

  bool create();
  bool write(const void* bytes, std::size_t size);
  // Gives the file the target's name; false (and nothing written) when the
  // target is no longer replaceable or the file cannot be linked.
  bool commit();

 private:
  std::string target_;
  std::unique_ptr<quori::UnnamedFile> file_;
};

}  // namespace QuorivaneLibrary
