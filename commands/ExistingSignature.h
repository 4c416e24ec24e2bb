#pragma once

#include <cstddef>
#include <vector>

namespace QuorivaneLibrary {

// Whether a file that already lies where a signature is to be written is a
// signature of the same data, and may therefore be replaced by a new one.
//
// The file qualifies when it is a CMS SignedData (DER or BER, nothing after
// it) in which every signer carries exactly one message digest attribute,
// and that value is the digest of the data file under the signer's own digest
// algorithm; when the SignedData holds its content (an attached signature),
// that content must also be the data file byte for byte. Anything else, a
// signature without signers included, does not qualify. The same judgement
// serves a signature about to be written as it is.
//
// The file is read no further than the size it had when check() began: its
// content (compared as it is read, never held) up to the data file's size,
// everything else up to kMaxSignatureBytes. Neither descriptor's offset is
// used or moved except dataFd's, which is read from its start.
class ExistingSignature {
 public:
  enum class Verdict {
    SameData,        // a signature of the data file
    OtherData,       // anything else: other content, other digests, not CMS
    FileUnreadable,  // the existing file could not be read
    DataUnreadable,  // the data file could not be read
  };

  // Bytes of a signature beside its content (certificates, revocation lists,
  // signers) read at most.
  static constexpr std::size_t kMaxSignatureBytes = std::size_t{64} << 20;

  // fileFd: the existing file, a regular file open for reading; dataFd: the
  // data file, a regular file open for reading.
  static Verdict check(int fileFd, int dataFd);
  // The same for a signature held in memory (never FileUnreadable).
  static Verdict check(const std::vector<unsigned char>& signature, int dataFd);
};

}  // namespace QuorivaneLibrary
