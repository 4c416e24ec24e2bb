#pragma once

#include "OpenSslPtr.h"

#include <openssl/cms.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace QuorivaneLibrary {

// Turns a detached CMS SignedData into an attached one whose encapsulated
// content is a data file, streamed: memory stays small whatever the file's
// size. Nothing is signed again; the signer information, certificates and
// revocation lists are kept, and the output is written only as the caller's
// sink receives it. The file must be the one that was signed: every signer's
// message digest is checked against it. The same check serves a detached
// signature that is to be written as it is.
class AttachedSignatureEncoder {
 public:
  enum class State { Decoded, NotDecodable, NotSignedData };
  enum class Result { Written, EncoderFailed, ReadFailed, WriteFailed, DigestMismatch };
  // Receives the output in order; false stops the encoding.
  using Sink = std::function<bool(const unsigned char* bytes, std::size_t size)>;

  // Decodes the signature (DER or BER).
  explicit AttachedSignatureEncoder(const std::vector<unsigned char>& signature);
  State state() const { return state_; }

  // Reads the data file from dataFd to its end and hands the attached
  // signature to sink. DigestMismatch: the whole output went to the sink, but
  // the file is not what was signed (or a signer carries no message digest to
  // compare), so the caller must discard it.
  Result encode(int dataFd, const Sink& sink);

  enum class Check { Matches, ReadFailed, DigestMismatch };
  // Reads the data file from dataFd to its end and checks every signer's
  // message digest against it, writing nothing: DigestMismatch also when a
  // signer carries no message digest to compare.
  Check checkContent(int dataFd);

 private:
  quori::OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms_;
  State state_ = State::NotDecodable;
};

}  // namespace QuorivaneLibrary
