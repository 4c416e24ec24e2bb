/*
 * Turns the bytes of a Java KeyStore file into two lists, private-key entries and trusted
 * certificates, edits those lists and writes them back in the same format. Loading runs a
 * bounds-checked cursor over the input: header, entries one after another, then the digest that
 * closes the file. Writing mirrors that path with small append helpers, so a change to a field on
 * one side needs the same change on the other. The format version taken from the last accepted
 * header is shared by both directions and decides whether certificates carry a type name. Public
 * operations take the lock and open the log, then hand the work to private helpers that rely on
 * both.
 */
#include "keystore/ClsJavaKeyStore.h"

#include "keystore/JksKeyProtector.h"
#include "keystore/JksPassword.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include <climits>
#include <ctime>

namespace {

constexpr uint32_t kMagic = 0xFEEDFEED;
constexpr uint32_t kPrivateKeyTag = 1;
constexpr uint32_t kTrustedCertTag = 2;
// The fixed phrase of the Java KeyStore keyed digest.
constexpr char kDigestPhrase[] = "Mighty Aphrodite";
// Written as the type of each chain certificate in a version 2 file, because a private-key entry
// keeps the chain's certificate bytes but not the types read with them.
constexpr char kX509Type[] = "X.509";

void putU16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// The high byte goes first, as the format is big-endian: 258 (0x0102) becomes 00 00 01 02 through
// the shifts 24, 16, 8 and 0.
void putU32(std::vector<unsigned char>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

void putU64(std::vector<unsigned char>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

// A two-byte length, then the bytes as they are: "ab" becomes 00 02 61 62. The length counts
// bytes, not characters, so text above 65535 bytes is refused before anything is appended; a plain
// cast would wrap the length and shift every later field.
bool putText(std::vector<unsigned char>& out, const std::string& text) {
  if (text.size() > 0xFFFF) return false;
  putU16(out, static_cast<uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

// Like putText, but with a four-byte length, for key blobs and certificates that may exceed 65535
// bytes.
bool putBlock(std::vector<unsigned char>& out, const std::vector<unsigned char>& bytes) {
  if (bytes.size() > UINT32_MAX) return false;
  putU32(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

// SHA-1(UTF-16BE(password) || "Mighty Aphrodite" || bytes[0, length)).
bool keyedDigest(const std::string& password, const unsigned char* bytes, size_t length,
                 unsigned char out[SHA_DIGEST_LENGTH]) {
  // The password is digested as UTF-16 bytes, not as the string's own bytes, so both the reading
  // and the writing side must go through this conversion to agree.
  const SecureBytes pw = jksPasswordBytes(password);
  quori::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int outLength = 0;
  // The chain stops at the first step that fails, and out is meaningful only when the result is
  // true. An empty password contributes no bytes, so its update is skipped. The phrase is hashed
  // without its terminating zero, which is why one is taken from sizeof: 16 bytes, not 17.
  return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1 &&
         (pw.empty() || EVP_DigestUpdate(ctx.get(), pw.data(), pw.size()) == 1) &&
         EVP_DigestUpdate(ctx.get(), kDigestPhrase, sizeof kDigestPhrase - 1) == 1 &&
         EVP_DigestUpdate(ctx.get(), bytes, length) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, &outLength) == 1 && outLength == SHA_DIGEST_LENGTH;
}

bool parsesAsCertificate(const std::vector<unsigned char>& der) {
  // d2i_X509 moves the pointer it is given, so it gets this copy. Its length parameter is a signed
  // long, hence the size test before the cast.
  const unsigned char* p = der.data();
  quori::X509Ptr cert(der.size() <= LONG_MAX ? d2i_X509(nullptr, &p, static_cast<long>(der.size()))
                                             : nullptr);
  // A failed parse leaves entries in OpenSSL's per-thread error queue; they are dropped here so
  // that a later OpenSSL call on this thread is not blamed for them.
  ERR_clear_error();
  return cert != nullptr;
}

// True for the empty string as well, since nothing other than a blank is found in it;
// ChangePassword relies on this to refuse both cases with one test.
bool onlyBlanks(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string trimBlanks(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2 and
  // "ab" results. The second search must succeed, because the first found a character that is no
  // blank.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Reads big-endian fields from a byte range; every read checks what remains.
class ClsJavaKeyStore::Reader {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the reader and stay unchanged while
  // it is in use.
  explicit Reader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

  size_t position() const { return position_; }
  // position_ moves only after a successful check and so never passes the end; the subtraction
  // therefore cannot wrap below zero.
  size_t remaining() const { return bytes_.size() - position_; }

  bool u16(uint16_t& v) { return number(2, v); }
  bool u32(uint32_t& v) { return number(4, v); }
  bool u64(uint64_t& v) { return number(8, v); }
  bool bytes(size_t n, std::vector<unsigned char>& out) {
    // Compares n with what is left instead of adding it to the position, which could overflow. The
    // test comes before the allocation, so a length field announcing 4 GB in a small file fails
    // here without reserving that memory. A refused read leaves the position and out as they were.
    if (remaining() < n) return false;
    out.assign(bytes_.begin() + static_cast<long>(position_),
               bytes_.begin() + static_cast<long>(position_ + n));
    position_ += n;
    return true;
  }

 private:
  template <typename T>
  bool number(size_t width, T& v) {
    if (remaining() < width) return false;
    v = 0;
    // Each step moves the value up one byte and adds the next: 01 02 gives 1, then 1 * 256 + 2 =
    // 258. T must be at least width bytes wide, or the high bytes would be lost.
    for (size_t i = 0; i < width; ++i) v = static_cast<T>((v << 8) | bytes_[position_ + i]);
    position_ += width;
    return true;
  }

  const std::vector<unsigned char>& bytes_;
  size_t position_ = 0;
};

void ClsJavaKeyStore::clearEntries() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  trustedCerts_.clear();
  privateKeys_.clear();
}

// ---------------------------------------------------------------- reading

bool ClsJavaKeyStore::readUtf8String(Reader& in, std::string& out, OperationLog& log) {
  uint16_t length = 0;
  if (!in.u16(length)) {
    log.message("Failed to utf-8 length.");
    return false;
  }
  std::vector<unsigned char> bytes;
  if (!in.bytes(length, bytes)) {
    log.message("Failed to copy utf-8 string.");
    return false;
  }
  // The bytes are taken over without checking that they are valid UTF-8, so an alias or type is
  // written back byte for byte. A length of zero is accepted and gives an empty string.
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool ClsJavaKeyStore::readJksCert(Reader& in, std::vector<unsigned char>& der,
                                  std::string& certType, OperationLog& log) {
  OperationLog::Section section(log, "readJksCert");
  certType.clear();
  // Version 1 files have no type name before the certificate. version_ must therefore hold the
  // file's version before the first entry is read; with the wrong one, the type's length would be
  // taken for part of the certificate size. For version 1 certType stays empty.
  if (version_ == 2 && !readUtf8String(in, certType, log)) {
    log.message("Failed to parse cert type.");
    return false;
  }
  uint32_t length = 0;
  if (!in.u32(length)) {
    log.message("Failed to parse cert size.");
    return false;
  }
  if (!in.bytes(length, der)) {
    log.message("Failed to get cert bytes.");
    return false;
  }
  if (!parsesAsCertificate(der)) {
    log.message("Failed to parse X.509 certificate.");
    return false;
  }
  return true;
}

bool ClsJavaKeyStore::readProtectedKey(Reader& in, JksPrivateKey& entry, OperationLog& log) {
  OperationLog::Section section(log, "readProtectedKey");
  uint32_t keyLength = 0;
  if (!in.u32(keyLength)) {
    log.message("Failed to parse protected private key size.");
    return false;
  }
  log.value("szProtectedKey", static_cast<long long>(keyLength));
  // The key stays in its protected form. Loading needs no key password, and a wrong one shows only
  // when the key is opened.
  if (!in.bytes(keyLength, entry.protectedKey)) {
    log.message("Failed to get protected private key bytes.");
    return false;
  }
  uint32_t count = 0;
  if (!in.u32(count)) {
    log.message("Failed to parse num certs in private key's chain.");
    return false;
  }
  log.value("numCertsInChain", static_cast<long long>(count));
  // The announced count has no limit of its own and nothing is reserved from it. Each round must
  // find at least a certificate's length field, so a false count ends at the end of the data. A
  // count of zero gives an empty chain.
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<unsigned char> der;
    // Read to move past the field, then dropped; appendPrivateKeyEntry writes a fixed type in its
    // place.
    std::string certType;
    if (!readJksCert(in, der, certType, log)) {
      log.message("Failed to parse cert bytes.");
      return false;
    }
    entry.chain.push_back(std::move(der));
  }
  return true;
}

// The digest covers everything before position, header included. The caller must have made sure
// that at least SHA_DIGEST_LENGTH bytes follow position, since they are read here without a
// further check.
bool ClsJavaKeyStore::verifyKeyedDigest(const std::string& password,
                                        const std::vector<unsigned char>& bytes, size_t position,
                                        OperationLog& log) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  if (!keyedDigest(password, bytes.data(), position, digest)) {
    log.message("Failed to compute the keyed digest.");
    return false;
  }
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much of the digest matched.
  const bool verified = CRYPTO_memcmp(digest, bytes.data() + position, SHA_DIGEST_LENGTH) == 0;
  if (!verified) log.message("keyed digest verification failed.");
  log.value("keyedDigestVerified", verified ? 1 : 0);
  return verified;
}

bool ClsJavaKeyStore::loadJksBinary(const std::string& password,
                                    const std::vector<unsigned char>& bytes, OperationLog& log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  OperationLog::Section section(log, "loadJksBinary");
  // The former entries go before the header is looked at, so they are lost even when the new bytes
  // turn out to be no keystore.
  clearEntries();
  Reader in(bytes);
  uint32_t magic = 0, version = 0;
  if (!in.u32(magic)) {
    log.message("Failed to parse magic number.");
    return false;
  }
  if (!in.u32(version)) {
    log.message("Failed to parse JKS version.");
    return false;
  }
  // Tested only after both header fields were read: four bytes of something else are reported as a
  // missing version, not as a wrong magic number.
  if (magic != kMagic) {
    log.message("Invalid magic number.");
    return false;
  }
  if (version != 1 && version != 2) {
    log.message("Invalid JKS version.");
    return false;
  }
  log.value("JksVersion", static_cast<long long>(version));
  // Set before the entry loop, which parses certificates by it, and kept afterwards: a store
  // loaded from a version 1 file is written as version 1 again. A refused header leaves the former
  // value.
  version_ = static_cast<int>(version);

  uint32_t count = 0;
  if (!in.u32(count)) {
    log.message("Failed to parse num entries.");
    return false;
  }
  log.value("numEntries", static_cast<long long>(count));
  if (count > MAX_ENTRIES) {
    log.message("Invalid number of entries.");
    return false;
  }

  // Each entry is tag, alias, date and then a body chosen by the tag. Nothing gives an entry's
  // total length, so an unknown tag cannot be skipped and ends the load. An entry joins its list
  // only once all its fields were read.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = 0;
    if (!in.u32(tag)) {
      log.message("Failed to parse tag.");
      return false;
    }
    std::string alias;
    if (!readUtf8String(in, alias, log)) {
      log.message("Failed to parse alias.");
      return false;
    }
    log.value("alias", alias);
    uint64_t date = 0;
    if (!in.u64(date)) {
      log.message("Failed to parse date.");
      return false;
    }
    if (tag == kPrivateKeyTag) {
      OperationLog::Section entrySection(log, "privateKeyEntry");
      JksPrivateKey entry;
      entry.alias = alias;
      // The date is carried as a signed number and cast back when written, so its 64 bits survive
      // a load and a save.
      entry.timestamp = static_cast<int64_t>(date);
      if (!readProtectedKey(in, entry, log)) return false;
      privateKeys_.push_back(std::move(entry));
    } else if (tag == kTrustedCertTag) {
      OperationLog::Section entrySection(log, "trustedCertEntry");
      JksTrustedCert entry;
      entry.alias = alias;
      entry.timestamp = static_cast<int64_t>(date);
      if (!readJksCert(in, entry.cert, entry.certType, log)) {
        log.message("Failed to parse cert bytes.");
        return false;
      }
      trustedCerts_.push_back(std::move(entry));
    } else {
      log.message("Invalid tag.");
      return false;
    }
  }

  // The reader now stands right after the last entry, where the 20-byte digest begins. With
  // verification switched off, a digest that is present is still checked when a password was
  // given; only an empty password skips it. Fewer than 20 bytes left counts as no digest, which is
  // accepted only with verification switched off.
  if (in.remaining() >= SHA_DIGEST_LENGTH) {
    if (!verifyKeyedDigestFlag_ && password.empty()) {
      log.message(
          "Warning: No keyed digest verification performed because the password is empty and "
          "the application allows it.");
      return true;
    }
    // Bytes after the digest (the envelope's padding) are not looked at.
    return verifyKeyedDigest(password, bytes, in.position(), log);
  }
  if (!verifyKeyedDigestFlag_) {
    log.message("Warning: No keyed digest verification performed.");
    return true;
  }
  log.message(
      "Requires keyed digest verification, but no digest found at the end of the keystore.");
  return false;
}

// ---------------------------------------------------------------- writing

bool ClsJavaKeyStore::appendJksCert(const std::vector<unsigned char>& der,
                                    const std::string& certType, std::vector<unsigned char>& out) {
  if (der.empty()) return false;
  if (version_ == 2 && !putText(out, certType)) return false;
  return putBlock(out, der);
}

bool ClsJavaKeyStore::appendPrivateKeyEntry(const JksPrivateKey& entry,
                                            std::vector<unsigned char>& out) {
  // An entry without key bytes is refused, but an empty chain is written with a count of zero. The
  // size test protects the cast to the four-byte count below.
  if (entry.protectedKey.empty() || entry.chain.size() > UINT32_MAX) return false;
  putU32(out, kPrivateKeyTag);
  if (!putText(out, entry.alias)) return false;
  putU64(out, static_cast<uint64_t>(entry.timestamp));
  if (!putBlock(out, entry.protectedKey)) return false;
  putU32(out, static_cast<uint32_t>(entry.chain.size()));
  for (const auto& cert : entry.chain) {
    if (!appendJksCert(cert, kX509Type, out)) return false;
  }
  return true;
}

bool ClsJavaKeyStore::appendTrustedCertEntry(const JksTrustedCert& entry,
                                             std::vector<unsigned char>& out) {
  if (entry.cert.empty()) return false;
  putU32(out, kTrustedCertTag);
  if (!putText(out, entry.alias)) return false;
  putU64(out, static_cast<uint64_t>(entry.timestamp));
  return appendJksCert(entry.cert, entry.certType, out);
}

bool ClsJavaKeyStore::jksToDb(const std::string& password, std::vector<unsigned char>& out,
                              OperationLog& log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  OperationLog::Section section(log, "jksToDb");
  out.clear();
  // Both kinds of entry share the one count in the header, so the limit applies to their sum: 6000
  // keys and 5000 certificates are refused.
  const size_t count = privateKeys_.size() + trustedCerts_.size();
  log.value("numTrustedCerts", static_cast<long long>(trustedCerts_.size()));
  log.value("numPrivateKeys", static_cast<long long>(privateKeys_.size()));
  // A file that announces more entries than a reader accepts could never be
  // opened again.
  if (count > MAX_ENTRIES) {
    log.message("Invalid number of entries.");
    return false;
  }
  putU32(out, kMagic);
  putU32(out, static_cast<uint32_t>(version_));
  putU32(out, static_cast<uint32_t>(count));
  // Keys are written before trusted certificates, whatever order a loaded file had. The order
  // within each list is kept, so an entry's index is the same after a save and a load.
  for (const auto& entry : privateKeys_) {
    if (!appendPrivateKeyEntry(entry, out)) {
      log.message("Failed to append private key.");
      out.clear();
      return false;
    }
  }
  for (const auto& entry : trustedCerts_) {
    if (!appendTrustedCertEntry(entry, out)) {
      log.message("Failed to append trusted cert.");
      out.clear();
      return false;
    }
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  // Computed once the last entry is in place, because it covers all bytes written so far. The
  // password serves only this digest; each key stays protected by its own entry's password. An
  // empty store comes to 12 header bytes and 20 digest bytes, 32 in all.
  if (!keyedDigest(password, out.data(), out.size(), digest)) {
    log.message("Failed to compute the keyed digest.");
    out.clear();
    return false;
  }
  out.insert(out.end(), digest, digest + SHA_DIGEST_LENGTH);
  return true;
}

// ---------------------------------------------------------------- entries

std::vector<std::vector<unsigned char>> ClsJavaKeyStore::ownCertificates() const {
  std::vector<std::vector<unsigned char>> certs;
  for (const auto& entry : trustedCerts_) certs.push_back(entry.cert);
  for (const auto& entry : privateKeys_) {
    certs.insert(certs.end(), entry.chain.begin(), entry.chain.end());
  }
  return certs;
}

bool ClsJavaKeyStore::addJksPrivateKey(const CkCert& cert, const std::string& givenAlias,
                                       const std::string& password) {
  OperationLog::Section section(log_, "addJksPrivateKey");
  std::string alias = trimBlanks(givenAlias);
  // Each fallback is tried only while the alias is still empty after trimming: the given alias,
  // the subject's common name, its e-mail address, then the serial number.
  if (alias.empty()) alias = trimBlanks(cert.subjectCN());
  if (alias.empty()) alias = trimBlanks(cert.subjectEmail());
  if (alias.empty()) {
    std::string serial;
    if (cert.SerialNumber(serial)) alias = trimBlanks(serial);
  }
  std::string cleaned;
  // Quotes and equals signs are removed after the choice, so a='b' becomes ab. The result is not
  // compared with existing aliases; entries are addressed by index, and two may share one.
  for (char c : alias) {
    if (c != '\'' && c != '"' && c != '=') cleaned += c;
  }
  alias = cleaned;
  log_.value("alias", alias);

  EVP_PKEY* key = cert.privateKey();
  if (!key) {
    log_.message("Failed to export private key.");
    return false;
  }
  // Built apart from the list and appended as the last step, so a failure on the way leaves the
  // store as it was.
  JksPrivateKey entry;
  if (!toJksProtectedKey(key, password, entry.protectedKey, log_)) {
    log_.message("Failed to create JKS protected key.");
    return false;
  }

  bool reachedRoot = false;
  buildChain(cert.x509(), ownCertificates(), entry.chain, reachedRoot);
  // The certificate itself must head the chain. A chain that stops before a root is accepted only
  // when requireCompleteChain_ is off.
  if (entry.chain.empty() || entry.chain.front().empty() ||
      (requireCompleteChain_ && !reachedRoot)) {
    log_.message("Failed to get cert chain.");
    return false;
  }
  log_.value("numCertsInChain", static_cast<long long>(entry.chain.size()));

  entry.alias = alias;
  // Java counts dates in milliseconds, time() in seconds. The cast comes before the multiplication
  // so that it is done in 64 bits.
  entry.timestamp = static_cast<int64_t>(std::time(nullptr)) * 1000;
  privateKeys_.push_back(std::move(entry));
  log_.message("success.");
  return true;
}

bool ClsJavaKeyStore::AddPrivateKey(const CkCert& cert, const std::string& alias,
                                    const std::string& password) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.begin("AddPrivateKey");
  log_.value("certSubjectDN", cert.subjectDN());
  if (!cert.HasPrivateKey()) {
    log_.message("This cert has no private key.");
    return log_.finish(false);
  }
  log_.message("has private key...");
  return log_.finish(addJksPrivateKey(cert, alias, password));
}

bool ClsJavaKeyStore::reKey(JksPrivateKey& entry, const std::string& oldPassword,
                            const std::string& newPassword) {
  OperationLog::Section section(log_, "reKey");
  quori::EvpPkeyPtr key = openJksProtectedKey(entry.protectedKey, oldPassword, log_);
  if (!key) {
    log_.message("Failed to load private key.");
    return false;
  }
  // The new form is built in a local and moved into the entry only when complete. A wrong old
  // password or a failed protection thus leaves the key opening with its old password.
  std::vector<unsigned char> protectedKey;
  if (!toJksProtectedKey(key.get(), newPassword, protectedKey, log_)) {
    log_.message("Failed to create JKS protected key..");
    return false;
  }
  entry.protectedKey = std::move(protectedKey);
  return true;
}

bool ClsJavaKeyStore::ChangePassword(int index, const std::string& oldPassword,
                                     const std::string& newPassword) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.begin("ChangePassword");
  // A password of blanks only is refused, but the passwords themselves are
  // used as given: the key must open with exactly what the user types.
  if (onlyBlanks(oldPassword) || onlyBlanks(newPassword)) {
    log_.message("Password cannot be the empty string.");
    return log_.finish(false);
  }
  if (index < 0 || static_cast<size_t>(index) >= privateKeys_.size()) {
    log_.value("indexOutOfRange", index);
    return log_.finish(false);
  }
  return log_.finish(reKey(privateKeys_[static_cast<size_t>(index)], oldPassword, newPassword));
}

// Expects the lock to be held, as getPrivateKeyAt does.
std::unique_ptr<CkCertChain> ClsJavaKeyStore::getCertChainAt(int index) {
  if (index < 0 || static_cast<size_t>(index) >= privateKeys_.size()) return nullptr;
  return std::make_unique<CkCertChain>(privateKeys_[static_cast<size_t>(index)].chain);
}

std::unique_ptr<CkCertChain> ClsJavaKeyStore::GetCertChain(int index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.begin("GetCertChain");
  auto chain = getCertChainAt(index);
  log_.finish(chain != nullptr);
  return chain;
}

std::unique_ptr<CkPrivateKey> ClsJavaKeyStore::getPrivateKeyAt(const std::string& password,
                                                               int index) {
  if (index < 0 || static_cast<size_t>(index) >= privateKeys_.size()) {
    log_.value("indexOutOfRange", index);
    return nullptr;
  }
  quori::EvpPkeyPtr key =
      openJksProtectedKey(privateKeys_[static_cast<size_t>(index)].protectedKey, password, log_);
  // Clears what a failed opening may have left in OpenSSL's error queue; the caller learns of the
  // failure from the null result and the log.
  ERR_clear_error();
  if (!key) return nullptr;
  return std::make_unique<CkPrivateKey>(std::move(key));
}

std::unique_ptr<CkPrivateKey> ClsJavaKeyStore::GetPrivateKey(const std::string& password,
                                                             int index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.begin("GetPrivateKey");
  auto key = getPrivateKeyAt(password, index);
  log_.finish(key != nullptr);
  return key;
}

bool ClsJavaKeyStore::LoadFile(const std::string& password,
                               const std::vector<unsigned char>& bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.begin("LoadFile");
  log_.value("dataLen", static_cast<long long>(bytes.size()));
  // loadJksBinary and clearEntries lock the same mutex again on this thread, which works because
  // it is recursive; a plain mutex would deadlock here.
  return log_.finish(loadJksBinary(password, bytes, log_));
}

bool ClsJavaKeyStore::RemoveEntry(int entryType, int index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.begin("RemoveEntry");
  if (entryType == TRUSTED_CERT_ENTRY) {
    if (index < 0 || static_cast<size_t>(index) >= trustedCerts_.size()) {
      log_.value("indexOutOfRange", index);
      return log_.finish(false);
    }
    // Later entries move down by one: after index 1 of three is removed, the former index 2 is
    // index 1. A caller removing several should go from the highest index down.
    trustedCerts_.erase(trustedCerts_.begin() + index);
    return log_.finish(true);
  }
  if (entryType == PRIVATE_KEY_ENTRY) {
    if (index < 0 || static_cast<size_t>(index) >= privateKeys_.size()) {
      log_.value("indexOutOfRange", index);
      return log_.finish(false);
    }
    privateKeys_.erase(privateKeys_.begin() + index);
    return log_.finish(true);
  }
  log_.value("invalidEntryType", entryType);
  return log_.finish(false);
}

// The given password closes the file and is asked for again by LoadFile; it does not change the
// passwords of the keys inside.
bool ClsJavaKeyStore::ToBinary(const std::string& password, std::vector<unsigned char>& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.begin("ToBinary");
  return log_.finish(jksToDb(password, out, log_));
}

int ClsJavaKeyStore::numPrivateKeys() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<int>(privateKeys_.size());
}

bool ClsJavaKeyStore::getRequireCompleteChain() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return requireCompleteChain_;
}

// Takes effect with the next AddPrivateKey; entries already in the store are not examined again.
void ClsJavaKeyStore::setRequireCompleteChain(bool require) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  requireCompleteChain_ = require;
}

// Returned by value while the lock is held, so a later operation does not alter the text the
// caller has.
std::string ClsJavaKeyStore::lastErrorText() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return log_.text();
}
