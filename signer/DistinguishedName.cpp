#include "signer/DistinguishedName.h"

#include "OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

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

// The library's text for an object (see objectText).
std::string libraryText(const ASN1_OBJECT* object, bool allowNames) {
  // Most texts fit the buffer: one call then does.
  char buffer[96];
  const int written = OBJ_obj2txt(buffer, sizeof buffer, object, allowNames ? 0 : 1);
  if (written <= 0) return std::string();
  if (static_cast<std::size_t>(written) < sizeof buffer)
    return std::string(buffer, static_cast<std::size_t>(written));
  const int length = OBJ_obj2txt(nullptr, 0, object, allowNames ? 0 : 1);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), length + 1, object, allowNames ? 0 : 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The name's encoding as parsed (or made), without encoding it anew.
Bytes derOf(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  std::size_t length = 0;
  if (X509_NAME_get0_der(name, &der, &length) != 1 || der == nullptr) {
    ERR_clear_error();
    return Bytes();
  }
  return Bytes(der, der + length);
}

}  // namespace

class DistinguishedName::Comparable {
 public:
  explicit Comparable(X509_NAME* name = nullptr) : name_(name) {}
  ~Comparable() { X509_NAME_free(name_); }
  Comparable(const Comparable&) = delete;
  Comparable& operator=(const Comparable&) = delete;

  // The parsed name; null when der cannot be parsed or memory runs out.
  X509_NAME* get(const Bytes& der) {
    std::call_once(parsed_, [&] {
      if (name_ != nullptr) return;
      const unsigned char* cursor = der.data();
      name_ = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size()));
      ERR_clear_error();
    });
    return name_;
  }

 private:
  std::once_flag parsed_;
  X509_NAME* name_;
};

std::string objectText(const ASN1_OBJECT* object, bool allowNames) {
  if (object == nullptr) return std::string();
  // An object's text never changes: each is made once (a listing reads the
  // same few types of name, extension and policy thousands of times). Objects
  // the library does not know are told apart by their encoding.
  const int nid = OBJ_obj2nid(object);
  std::string key;
  if (nid == NID_undef) {
    const unsigned char* encoding = OBJ_get0_data(object);
    if (encoding == nullptr) return libraryText(object, allowNames);
    key.assign(reinterpret_cast<const char*>(encoding), OBJ_length(object));
  }
  // Never destroyed: texts may be asked for until the very end.
  static std::mutex* const mutex = new std::mutex;
  static auto* const known = new std::map<std::tuple<int, std::string, bool>, std::string>;
  // Enough for every object of the largest stores; beyond it, texts are made anew.
  constexpr std::size_t kMaxKnown = 4096;
  std::lock_guard<std::mutex> lock(*mutex);
  auto found = known->find(std::make_tuple(nid, key, allowNames));
  if (found != known->end()) return found->second;
  std::string text = libraryText(object, allowNames);
  if (known->size() < kMaxKnown)
    known->emplace(std::make_tuple(nid, std::move(key), allowNames), text);
  return text;
}

DistinguishedName::DistinguishedName() : DistinguishedName(nullptr) {}

DistinguishedName::DistinguishedName(const X509_NAME* name) {
  if (name == nullptr) {
    X509_NAME* empty = X509_NAME_new();
    comparable_ = std::make_shared<Comparable>(empty);
    if (empty != nullptr) der_ = derOf(empty);
    return;
  }
  const int count = X509_NAME_entry_count(name);
  entries_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    entries_.emplace_back(objectText(X509_NAME_ENTRY_get_object(entry), false),
                          entryValue(X509_NAME_ENTRY_get_data(entry)));
  }
  der_ = derOf(name);
  comparable_ = std::make_shared<Comparable>();
}

X509_NAME* DistinguishedName::comparable() const {
  return comparable_ ? comparable_->get(der_) : nullptr;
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
  X509_NAME* const mine = comparable();
  X509_NAME* const theirs = other.comparable();
  if (mine == nullptr || theirs == nullptr) return false;
  const bool equal = X509_NAME_cmp(mine, theirs) == 0;
  ERR_clear_error();
  return equal;
}

std::ostream& operator<<(std::ostream& out, const DistinguishedName& name) {
  return out << name.toString();
}

}  // namespace quori::signer
