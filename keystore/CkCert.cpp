/*
 * Wraps an OpenSSL certificate and an optional matching private key. A load must succeed before a
 * key can be attached, and each successful load drops the earlier key, so the pair held belongs
 * together. Loads parse into a local object first and replace the member only on success; the
 * exporters and subject readers work from that member and give false or an empty result when there
 * is none.
 */
#include "keystore/CkCert.h"
#include "Hex.h"

#include "Base64.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>

namespace {

// Gives the first subject entry of type nid as UTF-8, whatever string type the certificate stores
// it in; later entries of the same type are ignored.
std::string subjectEntry(X509* cert, int nid) {
  if (!cert) return "";
  X509_NAME* name = X509_get_subject_name(cert);
  // The search begins after the given position, so -1 includes entry 0.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return "";
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

// Duplicates the certificate but shares the key object. The extra reference is taken before key_
// adopts the pointer, because both objects release it when they go.
CkCert::CkCert(const CkCert& other) {
  if (other.cert_) cert_.reset(X509_dup(other.cert_.get()));
  if (other.key_ && EVP_PKEY_up_ref(other.key_.get()) == 1) key_.reset(other.key_.get());
}

bool CkCert::LoadFromBase64(const char* text) {
  if (!text) return false;
  const std::string input(text);
  if (input.find("-----BEGIN") != std::string::npos) {
    quori::BioPtr bio(BIO_new_mem_buf(input.data(), static_cast<int>(input.size())));
    quori::X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Empties OpenSSL's per-thread error queue, so a failed parse is not mistaken for the error of
    // a later call.
    ERR_clear_error();
    if (!cert) return false;
    cert_ = std::move(cert);
    key_.reset();
    return true;
  }
  std::vector<unsigned char> der;
  // Text without a PEM header must be strict Base64 of the DER.
  return base64_decode_strict(input, der) && LoadFromDer(der);
}

bool CkCert::LoadFromDer(const std::vector<unsigned char>& der) {
  if (der.empty() || der.size() > LONG_MAX) return false;
  const unsigned char* p = der.data();
  quori::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  // d2i_X509 moves p past what it read; if p is not at the end, extra bytes follow the certificate
  // and the input is refused.
  if (!cert || p != der.data() + der.size()) return false;
  cert_ = std::move(cert);
  key_.reset();
  return true;
}

bool CkCert::SetPrivateKeyPem(const char* pem) {
  if (!pem || !cert_) return false;
  const size_t length = std::strlen(pem);
  if (length > INT_MAX) return false;
  quori::BioPtr bio(BIO_new_mem_buf(pem, static_cast<int>(length)));
  // An empty pass phrase: an encrypted key is refused instead of prompting.
  quori::EvpPkeyPtr key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
  // Compares the key with the certificate's public key. On a mismatch a key attached earlier stays
  // in place.
  const bool matches = key && X509_check_private_key(cert_.get(), key.get()) == 1;
  ERR_clear_error();
  if (!matches) return false;
  key_ = std::move(key);
  return true;
}

bool CkCert::ExportCertPEM(std::string& out) const {
  if (!cert_) return false;
  quori::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert_.get()) != 1) return false;
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  out.clear();
  // OpenSSL ends PEM lines with LF alone, so a CR is put before each one.
  for (long i = 0; i < length; ++i) {
    if (data[i] == '\n') out += '\r';
    out += data[i];
  }
  return true;
}

bool CkCert::SerialNumber(std::string& out) const {
  if (!cert_) return false;
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert_.get());
  // OpenSSL keeps the magnitude without DER's sign padding: serial 175, encoded as 00 AF, gives
  // "AF".
  out = quori::toHex(ASN1_STRING_get0_data(serial),
                     static_cast<std::size_t>(ASN1_STRING_length(serial)), quori::HexCase::Upper);
  return true;
}

std::string CkCert::subjectDN() const {
  if (!cert_) return "";
  quori::BioPtr bio(BIO_new(BIO_s_mem()));
  // The RFC 2253 form lists the last name component first. Clearing ESC_MSB leaves non-ASCII
  // letters as UTF-8; with it, "ã" would come out as "\C3\A3".
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert_.get()), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return "";
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string CkCert::subjectCN() const { return subjectEntry(cert_.get(), NID_commonName); }

std::string CkCert::subjectEmail() const {
  return subjectEntry(cert_.get(), NID_pkcs9_emailAddress);
}

std::vector<unsigned char> CkCert::der() const {
  std::vector<unsigned char> out;
  if (!cert_) return out;
  // Starting from null makes i2d_X509 allocate the buffer, which is freed here after the copy. On
  // failure the result stays empty.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert_.get(), &der);
  if (length > 0) out.assign(der, der + length);
  OPENSSL_free(der);
  return out;
}
