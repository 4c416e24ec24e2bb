#pragma once

#include <cstddef>
#include <string>

namespace QuorivaneLibrary {

// A signature file being written: the bytes go to a temporary file beside the
// target, which takes the target's name only when commit() succeeds. Until
// then an existing file of that name is left alone, and a failure leaves no
// partial file behind.
class SignatureOutputFile {
 public:
  explicit SignatureOutputFile(std::string target);
  ~SignatureOutputFile();  // removes the temporary file unless committed
  SignatureOutputFile(const SignatureOutputFile&) = delete;
  SignatureOutputFile& operator=(const SignatureOutputFile&) = delete;

  bool create();
  bool write(const void* bytes, std::size_t size);
  bool commit();

 private:
  void discard();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace QuorivaneLibrary
