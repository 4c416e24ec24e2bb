#include "host/Md5Digest.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>

std::string md5Digest(const std::string& text) {
  std::string digest;
  CryptoPP::Weak::MD5 hash;
  // The source deletes the filter it is given, the filter its sink.
  CryptoPP::StringSource source(text, true,
                                new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
  return digest;
}
