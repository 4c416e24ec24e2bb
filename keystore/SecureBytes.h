// A byte buffer for secrets (passwords in their encoded form, plain private
// keys): its memory is wiped when the buffer goes.
#pragma once

#include <openssl/crypto.h>

#include <vector>

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t size) : bytes_(size) {}
  SecureBytes(const unsigned char* data, size_t size) : bytes_(data, data + size) {}
  SecureBytes(const SecureBytes&) = default;
  SecureBytes& operator=(const SecureBytes& other) {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  ~SecureBytes() { wipe(); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  unsigned char& operator[](size_t i) { return bytes_[i]; }
  unsigned char operator[](size_t i) const { return bytes_[i]; }
  void push_back(unsigned char b) {
    if (bytes_.size() == bytes_.capacity()) {
      // Grow by hand so the old block is wiped, not just released.
      std::vector<unsigned char> bigger;
      bigger.reserve(bytes_.capacity() * 2 + 16);
      bigger.assign(bytes_.begin(), bytes_.end());
      wipe();
      bytes_.swap(bigger);
    }
    bytes_.push_back(b);
  }
  std::vector<unsigned char> copy() const { return bytes_; }

 private:
  void wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

  std::vector<unsigned char> bytes_;
};
