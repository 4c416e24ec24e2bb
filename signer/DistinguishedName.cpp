#include "signer/DistinguishedName.h"

#include "OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/objects.h>

namespace quori::signer {

namespace {

std::string cutAtZero(const unsigned char* data, int length) {
  std::string value;
  for (int i = 0; i < length && data[i] != 0; ++i) value += static_cast<char>(data[i]);
  return value;
}

std::string entryValue(const ASN1_STRING* data) {
  if (data == nullptr) return std::string();
  const int type = ASN1_STRING_type(data);
  if (type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING) {
    // Two or four bytes a character: the raw bytes are no narrow text.
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length >= 0) {
      OpenSslBytesPtr owner(utf8);
      return cutAtZero(utf8, length);
    }
    ERR_clear_error();
  }
  return cutAtZero(ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
}

Bytes derOf(const X509_NAME* name) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  if (length <= 0) return Bytes();
  OpenSslBytesPtr owner(der);
  return Bytes(der, der + length);
}

}  // namespace

std::string objectText(const ASN1_OBJECT* object, bool allowNames) {
  if (object == nullptr) return std::string();
  const int length = OBJ_obj2txt(nullptr, 0, object, allowNames ? 0 : 1);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), length + 1, object, allowNames ? 0 : 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

DistinguishedName::DistinguishedName() : name_(X509_NAME_new(), X509_NAME_free) {
  der_ = derOf(name_.get());
}

DistinguishedName::DistinguishedName(const X509_NAME* name)
    : name_(name != nullptr ? X509_NAME_dup(name) : X509_NAME_new(), X509_NAME_free) {
  for (int i = 0; i < X509_NAME_entry_count(name_.get()); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name_.get(), i);
    entries_.emplace_back(objectText(X509_NAME_ENTRY_get_object(entry), false),
                          entryValue(X509_NAME_ENTRY_get_data(entry)));
  }
  der_ = derOf(name_.get());
}

std::string DistinguishedName::toString() const {
  std::string text;
  for (const auto& [type, value] : entries_) {
    const int nid = OBJ_txt2nid(type.c_str());
    const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    text += "/";
    text += shortName != nullptr ? shortName : type;
    text += "=";
    text += value;
  }
  return text;
}

bool DistinguishedName::operator==(const DistinguishedName& other) const {
  if (this == &other) return true;
  if (!name_ || !other.name_) return false;
  const bool equal = X509_NAME_cmp(name_.get(), other.name_.get()) == 0;
  ERR_clear_error();
  return equal;
}

std::ostream& operator<<(std::ostream& out, const DistinguishedName& name) {
  return out << name.toString();
}

}  // namespace quori::signer
