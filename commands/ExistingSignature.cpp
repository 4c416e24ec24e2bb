#include "commands/ExistingSignature.h"

#include "commands/AttachedSignatureEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace QuorivaneLibrary {

namespace {

using Verdict = ExistingSignature::Verdict;

// The contentType of a ContentInfo holding a SignedData, as encoded.
constexpr unsigned char kSignedDataType[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                             0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kExplicit0 = 0xA0;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kConstructedOctetString = 0x24;
constexpr unsigned char kObjectIdentifier = 0x06;
// Elements of indefinite length nest at most this deep (a real signature
// nests a few levels).
constexpr int kMaxDepth = 32;
constexpr std::size_t kBlock = 64 * 1024;

// Ends the walk with its verdict.
struct Stop {
  Verdict verdict;
};

[[noreturn]] void notASignature() { throw Stop{Verdict::OtherData}; }

// Reads up to size bytes at offset; fewer only at the end of the file.
std::size_t readAt(int fd, unsigned char* out, std::size_t size, std::uint64_t offset,
                   Verdict onError) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Stop{onError};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The signature's bytes, in order: a file's, read no further than a size
// fixed at the start, or bytes already in memory.
class FileBytes {
 public:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size), buffer_(kBlock) {}
  FileBytes(const unsigned char* bytes, std::size_t size) : size_(size), memory_(bytes) {}

  std::uint64_t offset() const { return offset_; }
  std::uint64_t size() const { return size_; }

  // The next n bytes (n at most kBlock), not consumed; not a signature when
  // the file ends before them.
  const unsigned char* peek(std::size_t n) {
    if (n > size_ - offset_) notASignature();
    if (memory_) return memory_ + offset_;
    if (offset_ < start_ || offset_ + n > start_ + filled_) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - offset_));
      // A file that shrank as it was read is no file to judge.
      if (readAt(fd_, buffer_.data(), wanted, offset_, Verdict::FileUnreadable) != wanted) {
        throw Stop{Verdict::FileUnreadable};
      }
      start_ = offset_;
      filled_ = wanted;
    }
    return buffer_.data() + (offset_ - start_);
  }
  unsigned char next() {
    const unsigned char byte = *peek(1);
    ++offset_;
    return byte;
  }
  void skip(std::size_t n) { offset_ += n; }

 private:
  int fd_ = -1;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  const unsigned char* memory_ = nullptr;  // the bytes, when in memory
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0;  // the file offset of buffer_[0]
  std::size_t filled_ = 0;
};

// Where an element's contents end: at a known offset, or at the
// end-of-contents octets.
struct Extent {
  bool indefinite;
  std::uint64_t end;
};

struct Header {
  std::vector<unsigned char> bytes;  // identifier and length octets as read
  Extent extent;                     // of the contents
  std::uint64_t length;              // of the contents, when definite
  bool constructed;
};

// Walks a SignedData as it is read: compares its content with the data file
// and keeps the rest, re-encoded without the content (a detached signature).
class SignedDataWalk {
 public:
  SignedDataWalk(FileBytes& file, int dataFd) : file_(file), dataFd_(dataFd), data_(kBlock) {}

  std::vector<unsigned char> detachedCopy() {
    const Extent whole{false, file_.size()};
    const Extent contentInfo = enter(whole, kSequence);
    std::vector<unsigned char> type;
    copyElement(contentInfo, type, 0);
    if (type !=
        std::vector<unsigned char>(std::begin(kSignedDataType), std::end(kSignedDataType))) {
      notASignature();
    }
    const Extent explicit0 = enter(contentInfo, kExplicit0);
    const Extent signedData = enter(explicit0, kSequence);
    std::vector<unsigned char> inner;
    copyElement(signedData, inner, 0);  // version
    copyElement(signedData, inner, 0);  // digestAlgorithms
    const Extent encapsulated = enter(signedData, kSequence);
    std::vector<unsigned char> contentType;
    copyElement(encapsulated, contentType, 0);
    if (contentType.front() != kObjectIdentifier) notASignature();
    if (more(encapsulated)) {
      const Extent content = enter(encapsulated, kExplicit0);
      compareContent(content, 0);
      close(content);
      if (readAt(dataFd_, data_.data(), 1, dataOffset_, Verdict::DataUnreadable) != 0) {
        notASignature();  // the data file goes on beyond the content
      }
    }
    close(encapsulated);
    const std::vector<unsigned char> encapsulatedHeader = headerOf(kSequence, contentType.size());
    inner.insert(inner.end(), encapsulatedHeader.begin(), encapsulatedHeader.end());
    inner.insert(inner.end(), contentType.begin(), contentType.end());
    while (more(signedData)) copyElement(signedData, inner, 0);  // certificates, CRLs, signers
    close(signedData);
    close(explicit0);
    close(contentInfo);
    if (file_.offset() != file_.size()) notASignature();

    // ContentInfo { type, [0] { SignedData { inner } } }, built once.
    const std::vector<unsigned char> signedDataHeader = headerOf(kSequence, inner.size());
    const std::size_t signedDataSize = signedDataHeader.size() + inner.size();
    const std::vector<unsigned char> explicitHeader = headerOf(kExplicit0, signedDataSize);
    std::vector<unsigned char> copy =
        headerOf(kSequence, type.size() + explicitHeader.size() + signedDataSize);
    copy.reserve(copy.size() + type.size() + explicitHeader.size() + signedDataSize);
    const std::vector<unsigned char>* const parts[] = {&type, &explicitHeader, &signedDataHeader,
                                                       &inner};
    for (const auto* part : parts) {
      copy.insert(copy.end(), part->begin(), part->end());
    }
    return copy;
  }

 private:
  Header readHeader(const Extent& parent) {
    Header header;
    const unsigned char identifier = file_.next();
    header.bytes.push_back(identifier);
    header.constructed = (identifier & 0x20) != 0;
    if ((identifier & 0x1f) == 0x1f) {  // a tag number of several octets
      for (int i = 0;; ++i) {
        const unsigned char octet = file_.next();
        header.bytes.push_back(octet);
        if ((octet & 0x80) == 0) break;
        if (i == 4) notASignature();
      }
    }
    const unsigned char first = file_.next();
    header.bytes.push_back(first);
    header.length = 0;
    header.extent.indefinite = first == 0x80;
    if (header.extent.indefinite) {
      if (!header.constructed) notASignature();
    } else if (first < 0x80) {
      header.length = first;
    } else {
      const int count = first & 0x7f;
      if (count > 8) notASignature();
      for (int i = 0; i < count; ++i) {
        const unsigned char octet = file_.next();
        header.bytes.push_back(octet);
        header.length = (header.length << 8) | octet;
      }
    }
    const std::uint64_t limit = parent.indefinite ? file_.size() : parent.end;
    if (file_.offset() > limit) notASignature();
    if (!header.extent.indefinite) {
      if (header.length > limit - file_.offset()) notASignature();
      header.extent.end = file_.offset() + header.length;
    }
    return header;
  }

  // The contents of the next element, which must have identifier tag.
  Extent enter(const Extent& parent, unsigned char tag) {
    const Header header = readHeader(parent);
    if (header.bytes.front() != tag) notASignature();
    return header.extent;
  }

  bool more(const Extent& extent) {
    if (!extent.indefinite) return file_.offset() < extent.end;
    const unsigned char* next = file_.peek(2);
    return next[0] != 0 || next[1] != 0;
  }

  void close(const Extent& extent) {
    if (!extent.indefinite) {
      if (file_.offset() != extent.end) notASignature();
      return;
    }
    const unsigned char* next = file_.peek(2);
    if (next[0] != 0 || next[1] != 0) notASignature();
    file_.skip(2);
  }

  // Appends the next element, as it is encoded, to out.
  void copyElement(const Extent& parent, std::vector<unsigned char>& out, int depth) {
    const Header header = readHeader(parent);
    take(out, header.bytes.data(), header.bytes.size());
    if (header.extent.indefinite) {
      if (depth == kMaxDepth) notASignature();
      while (more(header.extent)) copyElement(header.extent, out, depth + 1);
      close(header.extent);
      const unsigned char endOfContents[] = {0, 0};
      take(out, endOfContents, 2);
      return;
    }
    for (std::uint64_t left = header.length; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
      take(out, file_.peek(n), n);
      file_.skip(n);
      left -= n;
    }
  }

  void take(std::vector<unsigned char>& out, const unsigned char* bytes, std::size_t n) {
    kept_ += n;
    if (kept_ > ExistingSignature::kMaxSignatureBytes) notASignature();
    out.insert(out.end(), bytes, bytes + n);
  }

  // The content, an OCTET STRING whole or in segments, against the data file.
  void compareContent(const Extent& parent, int depth) {
    const Header header = readHeader(parent);
    if (header.bytes.front() == kOctetString) {
      compareData(header.length);
    } else if (header.bytes.front() == kConstructedOctetString && depth < kMaxDepth) {
      while (more(header.extent)) compareContent(header.extent, depth + 1);
      close(header.extent);
    } else {
      notASignature();
    }
  }

  void compareData(std::uint64_t length) {
    for (std::uint64_t left = length; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
      const unsigned char* content = file_.peek(n);
      if (readAt(dataFd_, data_.data(), n, dataOffset_, Verdict::DataUnreadable) != n ||
          std::memcmp(content, data_.data(), n) != 0) {
        notASignature();
      }
      file_.skip(n);
      dataOffset_ += n;
      left -= n;
    }
  }

  // The identifier and length octets of an element of identifier tag and
  // contents of length bytes, in DER's definite length form.
  static std::vector<unsigned char> headerOf(unsigned char tag, std::size_t length) {
    std::vector<unsigned char> out{tag};
    if (length < 0x80) {
      out.push_back(static_cast<unsigned char>(length));
      return out;
    }
    int count = 0;
    for (std::size_t n = length; n; n >>= 8) ++count;
    out.push_back(static_cast<unsigned char>(0x80 | count));
    for (int i = count - 1; i >= 0; --i)
      out.push_back(static_cast<unsigned char>(length >> (8 * i)));
    return out;
  }

  FileBytes& file_;
  int dataFd_;
  std::vector<unsigned char> data_;
  std::uint64_t dataOffset_ = 0;
  std::size_t kept_ = 0;
};

Verdict judge(FileBytes& bytes, int dataFd) {
  try {
    SignedDataWalk walk(bytes, dataFd);
    AttachedSignatureEncoder signature(walk.detachedCopy());
    if (signature.state() != AttachedSignatureEncoder::State::Decoded) return Verdict::OtherData;
    if (::lseek(dataFd, 0, SEEK_SET) != 0) return Verdict::DataUnreadable;
    switch (signature.checkContent(dataFd)) {
      case AttachedSignatureEncoder::Check::Matches:
        return Verdict::SameData;
      case AttachedSignatureEncoder::Check::ReadFailed:
        return Verdict::DataUnreadable;
      case AttachedSignatureEncoder::Check::DigestMismatch:
        return Verdict::OtherData;
    }
    return Verdict::OtherData;
  } catch (const Stop& stop) {
    return stop.verdict;
  }
}

}  // namespace

ExistingSignature::Verdict ExistingSignature::check(int fileFd, int dataFd) {
  struct stat info {};
  if (::fstat(fileFd, &info) != 0) return Verdict::FileUnreadable;
  FileBytes file(fileFd, static_cast<std::uint64_t>(info.st_size));
  return judge(file, dataFd);
}

ExistingSignature::Verdict ExistingSignature::check(const std::vector<unsigned char>& signature,
                                                    int dataFd) {
  FileBytes bytes(signature.data(), signature.size());
  return judge(bytes, dataFd);
}

}  // namespace QuorivaneLibrary
