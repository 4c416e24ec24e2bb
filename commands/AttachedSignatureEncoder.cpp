#include "commands/AttachedSignatureEncoder.h"

#include "host/ConsoleIO.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace QuorivaneLibrary {

namespace {

// Content is written as a constructed OCTET STRING of segments this large.
// (Larger segments measured slower: a segment is read, written out and hashed
// while it is still in the processor's caches.)
constexpr std::size_t kSegmentSize = 128 * 1024;
// Room before each segment's bytes for its identifier and length octets, so
// that both go out in one write.
constexpr std::size_t kHeaderRoom = 16;
// Segments read ahead while earlier ones are being hashed.
constexpr std::size_t kSegmentsInFlight = 8;

using MdCtx = quori::EvpMdCtxPtr;

// One digest per algorithm the signers use, and what each signer expects.
class ContentDigests {
 public:
  // False when a signer's digest cannot be checked.
  bool prepare(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    const int count = signers ? sk_CMS_SignerInfo_num(signers) : 0;
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) {
      CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
      X509_ALGOR* digestAlgorithm = nullptr;
      CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
      const ASN1_OBJECT* oid = nullptr;
      if (digestAlgorithm) X509_ALGOR_get0(&oid, nullptr, nullptr, digestAlgorithm);
      const EVP_MD* md = oid ? EVP_get_digestbyobj(oid) : nullptr;
      // -3: the attribute must be there exactly once, with one value.
      const auto* expected = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
          si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
      if (!md || !expected) return false;
      signers_.push_back(
          {contextFor(md), std::vector<unsigned char>(
                               ASN1_STRING_get0_data(expected),
                               ASN1_STRING_get0_data(expected) + ASN1_STRING_length(expected))});
      if (signers_.back().context == kNone) return false;
    }
    return true;
  }

  void update(const unsigned char* bytes, std::size_t size) {
    for (auto& c : contexts_) EVP_DigestUpdate(c.ctx.get(), bytes, size);
  }

  bool matches() {
    std::vector<std::vector<unsigned char>> values;
    for (auto& c : contexts_) {
      unsigned char value[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(c.ctx.get(), value, &length) != 1) return false;
      values.emplace_back(value, value + length);
    }
    for (const auto& s : signers_) {
      if (values[s.context] != s.expected) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Context {
    const EVP_MD* md;
    MdCtx ctx;
  };
  struct Signer {
    std::size_t context;
    std::vector<unsigned char> expected;
  };

  std::size_t contextFor(const EVP_MD* md) {
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
      if (EVP_MD_get_type(contexts_[i].md) == EVP_MD_get_type(md)) return i;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return kNone;
    contexts_.push_back({md, std::move(ctx)});
    return contexts_.size() - 1;
  }

  std::vector<Context> contexts_;
  std::vector<Signer> signers_;
};

// Hashes the content on a second thread while the calling thread reads and
// writes it: the digests cost more time than the copy itself. Segments are
// handed over in order through a ring of buffers small enough to stay in the
// processor's caches; the thread only reads a buffer, as the caller does while
// writing it out. A side that has to wait sleeps until the other is well ahead
// (half the ring), so the two wake each other a few times per ring rather than
// once per segment.
class BackgroundDigests {
 public:
  explicit BackgroundDigests(ContentDigests& digests)
      : digests_(digests), segments_(kSegmentsInFlight), worker_([this] { run(); }) {}
  ~BackgroundDigests() { finish(); }
  BackgroundDigests(const BackgroundDigests&) = delete;
  BackgroundDigests& operator=(const BackgroundDigests&) = delete;

  // Where the next segment's bytes go (kSegmentSize of them), once the thread
  // is done with that buffer; the kHeaderRoom bytes before it are the
  // caller's, the thread never reads them.
  unsigned char* nextBuffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (submitted_ - hashed_ == segments_.size()) {
      readerWaiting_ = true;
      spaceFreed_.wait(lock, [this] { return submitted_ - hashed_ <= segments_.size() / 2; });
      readerWaiting_ = false;
    }
    Segment& segment = segments_[submitted_ % segments_.size()];
    if (segment.bytes.empty()) segment.bytes.resize(kHeaderRoom + kSegmentSize);
    return segment.bytes.data() + kHeaderRoom;
  }

  // Hands the first size bytes of that buffer to the thread.
  void submit(std::size_t size) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      segments_[submitted_ % segments_.size()].size = size;
      ++submitted_;
      wake = hasherWaiting_ && submitted_ - hashed_ > segments_.size() / 2;
    }
    if (wake) segmentsReady_.notify_one();
  }

  // Waits until every segment handed over is hashed.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    segmentsReady_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

 private:
  struct Segment {
    std::vector<unsigned char> bytes;
    std::size_t size = 0;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (hashed_ == submitted_) {
        if (stopping_) return;
        hasherWaiting_ = true;
        segmentsReady_.wait(
            lock, [this] { return stopping_ || submitted_ - hashed_ > segments_.size() / 2; });
        hasherWaiting_ = false;
        continue;
      }
      const Segment& segment = segments_[hashed_ % segments_.size()];
      lock.unlock();
      digests_.update(segment.bytes.data() + kHeaderRoom, segment.size);
      lock.lock();
      ++hashed_;
      if (readerWaiting_ && submitted_ - hashed_ <= segments_.size() / 2) spaceFreed_.notify_one();
    }
  }

  ContentDigests& digests_;
  std::vector<Segment> segments_;
  // Counts of segments, ever growing: those in the ring are [hashed_, submitted_).
  std::size_t submitted_ = 0;
  std::size_t hashed_ = 0;
  bool readerWaiting_ = false;
  bool hasherWaiting_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable spaceFreed_;
  std::condition_variable segmentsReady_;
  std::thread worker_;  // last: starts once everything above is set up
};

// The identifier and length octets of one primitive OCTET STRING segment.
std::size_t segmentHeader(std::size_t length, unsigned char* out) {
  out[0] = V_ASN1_OCTET_STRING;
  if (length < 0x80) {
    out[1] = static_cast<unsigned char>(length);
    return 2;
  }
  std::size_t bytes = 0;
  for (std::size_t n = length; n; n >>= 8) ++bytes;
  out[1] = static_cast<unsigned char>(0x80 | bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    out[2 + i] = static_cast<unsigned char>(length >> (8 * (bytes - 1 - i)));
  }
  return 2 + bytes;
}

}  // namespace

AttachedSignatureEncoder::AttachedSignatureEncoder(const std::vector<unsigned char>& signature) {
  ERR_clear_error();
  const unsigned char* p = signature.data();
  cms_.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
  if (!cms_) {
    state_ = State::NotDecodable;
  } else if (OBJ_obj2nid(CMS_get0_type(cms_.get())) != NID_pkcs7_signed) {
    state_ = State::NotSignedData;
  } else {
    state_ = State::Decoded;
  }
  ERR_clear_error();
}

AttachedSignatureEncoder::Check AttachedSignatureEncoder::checkContent(int dataFd) {
  if (state_ != State::Decoded) return Check::DigestMismatch;
  ContentDigests digests;
  if (!digests.prepare(cms_.get())) return Check::DigestMismatch;
  std::vector<unsigned char> buffer(kSegmentSize);
  for (;;) {
    const ssize_t n = readSome(dataFd, buffer.data(), buffer.size());
    if (n < 0) return Check::ReadFailed;
    if (n == 0) break;
    digests.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digests.matches() ? Check::Matches : Check::DigestMismatch;
}

AttachedSignatureEncoder::Result AttachedSignatureEncoder::encode(int dataFd, const Sink& sink) {
  if (state_ != State::Decoded) return Result::EncoderFailed;
  CMS_ContentInfo* cms = cms_.get();

  ContentDigests digests;
  const bool checkable = digests.prepare(cms);

  // Encode the SignedData with indefinite lengths around an empty content:
  // everything before the content's place is the prefix, the rest (the
  // content's end, the certificates and the signer information) the suffix.
  unsigned char** boundary = nullptr;
  if (CMS_set_detached(cms, 1) != 1 || CMS_stream(&boundary, cms) != 1 || !boundary) {
    return Result::EncoderFailed;
  }
  const ASN1_ITEM* item = ASN1_ITEM_rptr(CMS_ContentInfo);
  const int length = ASN1_item_ndef_i2d(reinterpret_cast<ASN1_VALUE*>(cms), nullptr, item);
  if (length <= 0) return Result::EncoderFailed;
  std::vector<unsigned char> encoded(static_cast<std::size_t>(length));
  unsigned char* out = encoded.data();
  const int written = ASN1_item_ndef_i2d(reinterpret_cast<ASN1_VALUE*>(cms), &out, item);
  const unsigned char* contentPlace = *boundary;
  *boundary = nullptr;  // pointed into the encoding; the string never owned it
  if (written != length || contentPlace < encoded.data() ||
      contentPlace + 2 > encoded.data() + encoded.size() || contentPlace[0] != 0 ||
      contentPlace[1] != 0) {
    return Result::EncoderFailed;
  }
  const std::size_t prefixLength = static_cast<std::size_t>(contentPlace - encoded.data());

  if (!sink(encoded.data(), prefixLength)) return Result::WriteFailed;
  {
    BackgroundDigests hashing(digests);
    for (;;) {
      unsigned char* bytes = hashing.nextBuffer();
      const ssize_t n = readSome(dataFd, bytes, kSegmentSize);
      if (n < 0) return Result::ReadFailed;
      if (n == 0) break;
      const std::size_t size = static_cast<std::size_t>(n);
      hashing.submit(size);
      unsigned char header[kHeaderRoom];
      const std::size_t headerLength = segmentHeader(size, header);
      std::memcpy(bytes - headerLength, header, headerLength);
      if (!sink(bytes - headerLength, headerLength + size)) return Result::WriteFailed;
    }
    hashing.finish();
  }
  if (!sink(encoded.data() + prefixLength, encoded.size() - prefixLength)) {
    return Result::WriteFailed;
  }
  return checkable && digests.matches() ? Result::Written : Result::DigestMismatch;
}

}  // namespace QuorivaneLibrary
