// A small Cryptoki module for the tests: an in-memory token whose objects and
// behaviour come from a configuration file, for what a software token cannot
// be made to show (no token, a full token, odd key-size reports, a read-only
// token, a module without some export) and with a journal of every call.
//
// The file named by QUORI_MOCK_PKCS11_CONF is read at each C_Initialize; the
// token's contents last until C_Finalize. Lines ("#" starts a comment):
//   tokenSlots N             slots holding a token (default 1; 0: none)
//   emptySlots N             slots without a token, listed before the others (default 0)
//   label TEXT               token label (default "Mock Token")
//   pin TEXT                 user PIN (default "1234")
//   writeProtected yes|no    CKF_WRITE_PROTECTED: read-only sessions only (default no)
//   rsaMinKeySize N          ulMinKeySize of the RSA mechanisms (default 512)
//   rsaMaxKeySize N          ulMaxKeySize of the RSA mechanisms (default 4096)
//   matchModulus yes|no      no: searches naming CKA_MODULUS find nothing (default yes)
//   endlessSearch yes|no     yes: C_FindObjects never runs out, handing out what the
//                            search found over and over (default no)
//   journal PATH             append one line per call: "NAME 0xRV [key=value ...]"
//   fail NAME 0xRV [AFTER]   NAME answers RV (without acting) from its call AFTER+1 on
//                            (default 0: every call);
//                            "fail C_Initialize RV" makes every C_Initialize fail
//   certificate ID FILE [LABEL]   X.509 certificate object from DER
//   rawCertificate ID FILE [LABEL]  certificate object whose CKA_VALUE is FILE's bytes as
//                                   they are (need not decode)
//   keyPair ID FILE [LABEL]       private and public RSA key objects from PKCS#8 DER
//   privateKey ID FILE [LABEL]    the private key object alone
// ID is hexadecimal ("-" for an empty CKA_ID). Objects are put on the first
// slot with a token.
//
// Built with MOCK_WITHOUT_FIND_OBJECTS_FINAL, the module neither exports
// C_FindObjectsFinal nor lists it in its function list.

#include <p11-kit/pkcs11.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Keeps an in-memory token and answers Cryptoki calls on it. A caller enters through an exported
// C_ function or a pointer of the function list; both lead to the same mock function, which,
// C_GetFunctionList aside, hands a lambda to run(). There the one Module is locked, a configured
// failure may take the lambda's place, and the call is journalled. C_Initialize has to come first:
// it loads the objects, and sessions, logins, searches and operations then live in the Module,
// reached by handle, until C_Finalize. OpenSSL does the RSA work.
#define MOCK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Bytes = std::string;
using KeyPtr = std::shared_ptr<EVP_PKEY>;

// One "fail" line. The counter lives beside the rule, so two rules for the same function count
// their calls separately.
struct Failure {
  std::string function;
  CK_RV rv = CKR_OK;
  unsigned long after = 0;
  // Calls that reached this rule so far. With after = 2 the first two calls see 0 and 1 and go
  // through; the third sees 2 and fails, as do those that follow.
  unsigned long seen = 0;
};

// The initial values stand for lines the file leaves out. loadConfig assigns a fresh Config before
// reading, so neither settings nor failure counters carry over from an earlier C_Initialize.
struct Config {
  unsigned long tokenSlots = 1;
  unsigned long emptySlots = 0;
  std::string label = "Mock Token";
  std::string pin = "1234";
  bool writeProtected = false;
  CK_ULONG rsaMinKeySize = 512;
  CK_ULONG rsaMaxKeySize = 4096;
  bool matchModulus = true;
  bool endlessSearch = false;
  // Empty means that no journal is written.
  std::string journal;
  std::vector<Failure> failures;
};

// A token or session object. What a caller can read or search for is in attributes; the key used
// for the arithmetic is kept apart and is never handed out.
struct Object {
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0;  // 0: token object
  // Values are the raw bytes a caller would pass or receive, integers in the machine's own byte
  // order, so a search can compare them with memcmp.
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
  // Null for certificates and for whatever C_CreateObject makes, which is why such objects cannot
  // sign, encrypt or decrypt. Both halves of a key pair share one EVP_PKEY.
  KeyPtr key;  // RSA key material of key objects

  bool has(CK_ATTRIBUTE_TYPE type) const { return attributes.count(type) > 0; }
  // Answers CK_UNAVAILABLE_INFORMATION when the attribute is absent or is not exactly one CK_ULONG
  // long. The bytes are copied out rather than cast, because a string's buffer is not a CK_ULONG
  // object.
  CK_ULONG ulong(CK_ATTRIBUTE_TYPE type) const {
    const auto found = attributes.find(type);
    CK_ULONG v = CK_UNAVAILABLE_INFORMATION;
    if (found != attributes.end() && found->second.size() == sizeof v)
      std::memcpy(&v, found->second.data(), sizeof v);
    return v;
  }
  // The caller supplies the default, since it differs by attribute and object class. A value that
  // is not one byte long counts as absent.
  bool flag(CK_ATTRIBUTE_TYPE type, bool otherwise) const {
    const auto found = attributes.find(type);
    if (found == attributes.end() || found->second.size() != 1) return otherwise;
    return found->second[0] != 0;
  }
};

// State between an Init call and the call that completes it. The key is kept as a handle, not a
// pointer, so a key destroyed in between is noticed when the handle is looked up again.
struct Operation {
  bool active = false;
  CK_MECHANISM_TYPE mechanism = 0;
  CK_OBJECT_HANDLE key = 0;
};

// Everything that belongs to one session handle. The login is not here: it belongs to the slot and
// is shared by all its sessions.
struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  // Kept apart from found because a search without matches is still open and has to be finalised.
  bool finding = false;
  std::vector<CK_OBJECT_HANDLE> found;
  // Position of the next handle to give out. With endlessSearch it grows past the size of found
  // and is reduced by a modulo when used.
  size_t next = 0;
  // Independent of one another: a session may have a signature and a decryption in progress at
  // once, but not two signatures.
  Operation sign, decrypt, encrypt;
};

// The whole state of the library. Code in this file reads and writes it with the mutex held, which
// run() takes care of.
struct Module {
  std::mutex mutex;
  bool initialized = false;
  Config config;
  std::map<CK_OBJECT_HANDLE, Object> objects;
  // Handles start at 1, since 0 is Cryptoki's invalid handle. They are not reused before the next
  // C_Initialize, so a stale handle cannot come to mean another object.
  CK_OBJECT_HANDLE nextObject = 1;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  // Starts at 1 as well: Object::session uses 0 for "belongs to no session", so a session numbered
  // 0 would take the token objects with it when closed.
  CK_SESSION_HANDLE nextSession = 1;
  // Slots whose user is logged in; membership is the login state.
  std::set<CK_SLOT_ID> loggedIn;
};

// Built on first use and deliberately never deleted, so calls arriving while the process is
// exiting, after static destructors have begun, still find a live mutex and maps.
Module& module() {
  static Module* const instance = new Module;
  return *instance;
}

// ---------------------------------------------------------------- helpers

std::string hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xa3 gives digits[10] and digits[3], "a3".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The longest result for a 64-bit value is "0x", 16 digits and the terminator, 19 characters, so
// the buffer cannot cut it.
std::string hexValue(unsigned long v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%lx", v);
  return buffer;
}

// Two digits make one byte: "0a1B" becomes the bytes 0a and 1b. An odd number of digits is
// refused, and so is "0g", where strtol stops at the g and leaves end short of the terminator. On
// failure out may hold the bytes converted so far.
bool fromHex(const std::string& text, Bytes& out) {
  out.clear();
  if (text == "-") return true;
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end) return false;
    out += static_cast<char>(v);
  }
  return true;
}

// Copies the in-memory form, the same bytes a caller's CK_ULONG has, so stored and requested
// values compare equal. The length is sizeof(CK_ULONG), whatever the number.
Bytes ulongBytes(CK_ULONG v) { return Bytes(reinterpret_cast<const char*>(&v), sizeof v); }
Bytes boolBytes(bool v) { return Bytes(1, v ? 1 : 0); }

// Cryptoki text fields have a fixed width, are filled with blanks and carry no terminator. "Mock"
// in the 16-byte model field is followed by 12 spaces; text longer than the field is cut.
void padded(unsigned char* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// These types have their length checked by readTemplate. An integer attribute not listed here is
// accepted at any length, so a new one that should be checked must be added.
bool isUlongAttribute(CK_ATTRIBUTE_TYPE type) {
  return type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_CERTIFICATE_TYPE ||
         type == CKA_MODULUS_BITS || type == CKA_CERTIFICATE_CATEGORY;
}

// The boolean counterpart: readTemplate insists on one byte for these, which is also the length
// Object::flag accepts.
bool isBoolAttribute(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_MODIFIABLE:
    case CKA_SENSITIVE:
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_DERIVE:
    case CKA_EXTRACTABLE:
    case CKA_TRUSTED:
      return true;
    default:
      return false;
  }
}

// Checks a template the way a strict token does: integers are CK_ULONG,
// booleans one CK_BBOOL.
CK_RV readTemplate(CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                   std::map<CK_ATTRIBUTE_TYPE, Bytes>& out) {
  if (count && !attributes) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = attributes[i];
    // A length without a pointer would make the copy below read from null. A null pointer with
    // length 0 is an empty value and goes on.
    if (a.ulValueLen && !a.pValue) return CKR_ARGUMENTS_BAD;
    if (isUlongAttribute(a.type) && a.ulValueLen != sizeof(CK_ULONG))
      return CKR_ATTRIBUTE_VALUE_INVALID;
    if (isBoolAttribute(a.type) && a.ulValueLen != sizeof(CK_BBOOL))
      return CKR_ATTRIBUTE_VALUE_INVALID;
    // When a type occurs twice in the template, the later value replaces the earlier one. Entries
    // before a refused one are already in out, so callers fill a scratch map or a new object and
    // drop it on error.
    out[a.type] = Bytes(static_cast<const char*>(a.pValue), a.ulValueLen);
  }
  return CKR_OK;
}

// Big-endian without leading zeros, the form Cryptoki uses for big integers: 65537 becomes 01 00
// 01. Gives an empty value when the key has no parameter of that name.
Bytes bignumBytes(const EVP_PKEY* key, const char* name) {
  BIGNUM* n = nullptr;
  // With n null, OpenSSL allocates the number and the caller owns it, hence the BN_free below.
  if (!EVP_PKEY_get_bn_param(key, name, &n)) return {};
  Bytes out(static_cast<size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(n);
  return out;
}

// Derives the attributes from the key itself, overwriting what was there. mockGenerateKeyPair
// counts on this and calls it again after merging the caller's template. Only the modulus and
// public exponent are published; the private numbers stay in the EVP_PKEY.
void addKeyParts(Object& object, const KeyPtr& key) {
  object.key = key;
  object.attributes[CKA_KEY_TYPE] = ulongBytes(CKK_RSA);
  object.attributes[CKA_MODULUS] = bignumBytes(key.get(), "n");
  object.attributes[CKA_PUBLIC_EXPONENT] = bignumBytes(key.get(), "e");
  object.attributes[CKA_MODULUS_BITS] =
      ulongBytes(static_cast<CK_ULONG>(EVP_PKEY_get_bits(key.get())));
}

// The attributes a private key has unless a template says otherwise. CKA_PRIVATE makes visible()
// hide it until login. Slot, CKA_ID and CKA_LABEL are left to the caller.
Object privateKeyObject(const KeyPtr& key) {
  Object o;
  o.attributes[CKA_CLASS] = ulongBytes(CKO_PRIVATE_KEY);
  o.attributes[CKA_TOKEN] = boolBytes(true);
  o.attributes[CKA_PRIVATE] = boolBytes(true);
  o.attributes[CKA_SENSITIVE] = boolBytes(true);
  o.attributes[CKA_SIGN] = boolBytes(true);
  o.attributes[CKA_DECRYPT] = boolBytes(true);
  o.attributes[CKA_UNWRAP] = boolBytes(true);
  addKeyParts(o, key);
  return o;
}

// The public half: CKA_PRIVATE is false, so it can be found and used for encryption without a
// login.
Object publicKeyObject(const KeyPtr& key) {
  Object o;
  o.attributes[CKA_CLASS] = ulongBytes(CKO_PUBLIC_KEY);
  o.attributes[CKA_TOKEN] = boolBytes(true);
  o.attributes[CKA_PRIVATE] = boolBytes(false);
  o.attributes[CKA_VERIFY] = boolBytes(true);
  o.attributes[CKA_ENCRYPT] = boolBytes(true);
  o.attributes[CKA_WRAP] = boolBytes(true);
  addKeyParts(o, key);
  return o;
}

// Reads in binary mode, as DER must not pass through newline conversion. An empty file succeeds
// with no bytes; the DER parsers of the callers then reject it.
bool readFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Parses the file to prove that it is a certificate and to take subject and issuer from it, but
// stores the file's own bytes as CKA_VALUE. Nothing is added to the token on failure.
bool addCertificate(Module& m, CK_SLOT_ID slot, const Bytes& id, const std::string& file,
                    const std::string& label) {
  Bytes der;
  if (!readFile(file, der)) return false;
  // d2i_X509 advances the pointer it is given, so it gets a separate variable; der itself is still
  // needed for CKA_VALUE.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) return false;
  // With a null out, i2d_X509_NAME allocates the buffer, which has to be released with
  // OPENSSL_free. A failed encoding gives an empty value.
  auto encode = [](const X509_NAME* name) {
    unsigned char* out = nullptr;
    const int n = i2d_X509_NAME(name, &out);
    Bytes bytes(reinterpret_cast<const char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(out);
    return bytes;
  };
  Object o;
  o.slot = slot;
  o.attributes[CKA_CLASS] = ulongBytes(CKO_CERTIFICATE);
  o.attributes[CKA_CERTIFICATE_TYPE] = ulongBytes(CKC_X_509);
  o.attributes[CKA_TOKEN] = boolBytes(true);
  o.attributes[CKA_PRIVATE] = boolBytes(false);
  o.attributes[CKA_VALUE] = der;
  // The name belongs to the certificate and is not freed here; it is valid as long as cert is.
  o.attributes[CKA_SUBJECT] = encode(X509_get_subject_name(cert.get()));
  o.attributes[CKA_ISSUER] = encode(X509_get_issuer_name(cert.get()));
  o.attributes[CKA_ID] = id;
  o.attributes[CKA_LABEL] = label;
  m.objects[m.nextObject++] = o;
  return true;
}

// Adds the object without parsing, so there is no CKA_SUBJECT or CKA_ISSUER: a search naming
// either does not find it, and asking for them answers CKR_ATTRIBUTE_TYPE_INVALID.
bool addRawCertificate(Module& m, CK_SLOT_ID slot, const Bytes& id, const std::string& file,
                       const std::string& label) {
  Object o;
  // Reads straight into the new object's value; on failure the object is dropped before it gets a
  // handle.
  if (!readFile(file, o.attributes[CKA_VALUE])) return false;
  o.slot = slot;
  o.attributes[CKA_CLASS] = ulongBytes(CKO_CERTIFICATE);
  o.attributes[CKA_CERTIFICATE_TYPE] = ulongBytes(CKC_X_509);
  o.attributes[CKA_TOKEN] = boolBytes(true);
  o.attributes[CKA_PRIVATE] = boolBytes(false);
  o.attributes[CKA_ID] = id;
  o.attributes[CKA_LABEL] = label;
  m.objects[m.nextObject++] = o;
  return true;
}

// Adds the private key and, if asked, the public one under the next handle, both with the same
// CKA_ID so that callers can pair them. Without the public object a test can see how its caller
// copes with a private key alone.
bool addKey(Module& m, CK_SLOT_ID slot, const Bytes& id, const std::string& file,
            const std::string& label, bool withPublic) {
  Bytes der;
  if (!readFile(file, der)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // The shared pointer is given EVP_PKEY_free, so the key goes when the last object using it is
  // erased. A failed parse gives null, which EVP_PKEY_free accepts.
  KeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  // Every operation and attribute of this module assumes RSA, so an EC key, for instance, is
  // refused here rather than failing later.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return false;
  Object priv = privateKeyObject(key);
  priv.slot = slot;
  priv.attributes[CKA_ID] = id;
  priv.attributes[CKA_LABEL] = label;
  m.objects[m.nextObject++] = priv;
  if (withPublic) {
    Object pub = publicKeyObject(key);
    pub.slot = slot;
    pub.attributes[CKA_ID] = id;
    pub.attributes[CKA_LABEL] = label;
    m.objects[m.nextObject++] = pub;
  }
  return true;
}

// Empty slots are numbered first. With emptySlots 2 and tokenSlots 1, slots 0 and 1 are empty,
// slot 2 has the token and slotCount is 3. With no token slots this names a slot that does not
// exist.
CK_SLOT_ID firstTokenSlot(const Config& c) { return c.emptySlots; }
CK_ULONG slotCount(const Config& c) { return c.emptySlots + c.tokenSlots; }
bool slotExists(const Config& c, CK_SLOT_ID slot) { return slot < slotCount(c); }
// False for slots that do not exist as well, so callers that need to tell the two cases apart
// check slotExists first.
bool slotHasToken(const Config& c, CK_SLOT_ID slot) {
  return slot >= c.emptySlots && slot < slotCount(c);
}

// Always returns false, so that loadConfig can report and give up in one statement. The message
// goes to stderr because the caller of C_Initialize gets no more than CKR_GENERAL_ERROR.
bool configError(const std::string& line) {
  std::fprintf(stderr, "mock PKCS#11 module: bad configuration line: %s\n", line.c_str());
  return false;
}

// Reads settings first and creates objects afterwards. Expects the object map to be empty and the
// handle counter reset, which mockInitialize sees to; on failure it leaves behind the objects
// already added, for mockInitialize to clear.
bool loadConfig(Module& m) {
  m.config = Config{};
  const char* path = std::getenv("QUORI_MOCK_PKCS11_CONF");
  // Without a configuration file the defaults apply: one slot, a token without objects, and no
  // journal.
  if (!path || !*path) return true;
  std::ifstream in(path);
  if (!in) return configError(std::string("cannot read ") + path);
  std::string line;
  struct PendingObject {
    std::string kind, id, file, label;
  };
  // Objects wait until the whole file is read, because their slot depends on emptySlots, which may
  // stand further down. With "emptySlots 1" as the last line, a certificate named on the first
  // still lands on slot 1.
  std::vector<PendingObject> pending;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    // Extraction fails on a blank line, so blank lines are skipped along with comments.
    if (!(words >> key) || key[0] == '#') continue;
    std::string rest;
    // The remainder of the line with leading blanks dropped. Inner and trailing ones stay: a label
    // may contain spaces, but "yes " with a trailing space is not "yes".
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    Config& c = m.config;
    if (key == "tokenSlots") {
      if (!(args >> c.tokenSlots)) return configError(line);
    } else if (key == "emptySlots") {
      if (!(args >> c.emptySlots)) return configError(line);
    } else if (key == "label") {
      c.label = rest;
    } else if (key == "pin") {
      c.pin = rest;
    } else if (key == "writeProtected") {
      c.writeProtected = rest == "yes";
    } else if (key == "rsaMinKeySize") {
      if (!(args >> c.rsaMinKeySize)) return configError(line);
    } else if (key == "rsaMaxKeySize") {
      if (!(args >> c.rsaMaxKeySize)) return configError(line);
    } else if (key == "matchModulus") {
      // This switch is on by default, so anything but "no" leaves it on; the switches that are off
      // by default need exactly "yes".
      c.matchModulus = rest != "no";
    } else if (key == "endlessSearch") {
      c.endlessSearch = rest == "yes";
    } else if (key == "journal") {
      c.journal = rest;
    } else if (key == "fail") {
      Failure f;
      std::string rv;
      if (!(args >> f.function >> rv)) return configError(line);
      // Base 0 accepts the usual prefixes: "0x30" gives 48, the same as plain "48".
      f.rv = std::strtoul(rv.c_str(), nullptr, 0);
      // Optional: when the number is missing the extraction fails and after stays 0, which makes
      // every call fail.
      args >> f.after;
      c.failures.push_back(f);
    } else if (key == "certificate" || key == "rawCertificate" || key == "keyPair" ||
               key == "privateKey") {
      PendingObject o{key, "", "", ""};
      // Both are read as single words, so a file name cannot contain blanks; the label takes the
      // rest of the line and may.
      if (!(args >> o.id >> o.file)) return configError(line);
      std::getline(args >> std::ws, o.label);
      pending.push_back(o);
    } else {
      return configError(line);
    }
  }
  // firstTokenSlot would name a slot that does not exist, and the objects could never be reached
  // through a session.
  if (m.config.tokenSlots == 0 && !pending.empty())
    return configError("objects need a slot with a token");
  for (const auto& o : pending) {
    Bytes id;
    if (!fromHex(o.id, id)) return configError(o.kind + " " + o.id);
    const CK_SLOT_ID slot = firstTokenSlot(m.config);
    // Handles follow the order of the lines, starting at 1. For a keyPair line the private key
    // comes first: a certificate line followed by a keyPair line gives certificate 1, private key
    // 2, public key 3.
    const bool ok = o.kind == "certificate" ? addCertificate(m, slot, id, o.file, o.label)
                    : o.kind == "rawCertificate"
                        ? addRawCertificate(m, slot, id, o.file, o.label)
                        : addKey(m, slot, id, o.file, o.label, o.kind == "keyPair");
    if (!ok) return configError(o.kind + " " + o.file);
  }
  return true;
}

// Every exported function runs through here: one lock, the journal line, the
// injected failures, and CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize.
using Body = std::function<CK_RV(Module&, std::string& detail)>;

// afterInjected: what an injected failure does besides answering (a failed
// C_Sign ends the signing operation, as a real failure would).
CK_RV run(const char* name, bool needsInitialization, const Body& body,
          const std::function<void(Module&)>& afterInjected = nullptr) {
  Module& m = module();
  // Held until the journal line is written, so lines appear in the order the calls were served.
  // The mutex is not recursive: a body must not call another mock function, which would try to
  // lock it again.
  std::lock_guard<std::mutex> lock(m.mutex);
  std::string detail;
  CK_RV rv = CKR_OK;
  bool injected = false;
  // Calls made too early do not reach the failure rules, so they do not use up a rule's AFTER
  // count.
  if (needsInitialization && !m.initialized) {
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  } else {
    // C_Initialize looks at the failures of the configuration it reads.
    if (needsInitialization) {
      for (auto& f : m.config.failures) {
        // The counter moves only when the name matches. The first rule that fires ends the loop,
        // so later rules for the same function do not count that call. With rules AFTER 3 and
        // AFTER 1, in that order, calls 2 and 3 get the second rule's answer and call 4 onwards
        // the first's.
        if (f.function == name && f.seen++ >= f.after) {
          rv = f.rv;
          injected = true;
          break;
        }
      }
    }
    if (!injected)
      rv = body(m, detail);
    else if (afterInjected)
      afterInjected(m);
  }
  // Looked at after the body has run, so a C_Initialize that has just read the journal's path is
  // itself the first call recorded there.
  if (!m.config.journal.empty()) {
    // Opened for appending and closed again on each call, so a test can read the line as soon as
    // the call returns, and several initialisations can share one file.
    std::ofstream journal(m.config.journal, std::ios::app);
    journal << name << ' ' << hexValue(rv) << detail << '\n';
  }
  // The journal of a finalised module stays where it is until the next C_Initialize.
  return rv;
}

// Null for a handle that was never given out or is closed. The pointer stays valid while other
// sessions come and go, but not after this one is erased.
Session* findSession(Module& m, CK_SESSION_HANDLE handle) {
  const auto found = m.sessions.find(handle);
  return found == m.sessions.end() ? nullptr : &found->second;
}

// The single rule for what a session can see, used for searches and for handles alike. An object
// must be on the session's slot; a session object shows only to the session that made it; a
// private one only while the slot's user is logged in.
bool visible(const Module& m, const Object& o, CK_SESSION_HANDLE session, CK_SLOT_ID slot) {
  if (o.slot != slot) return false;
  if (o.session && o.session != session) return false;
  return !o.flag(CKA_PRIVATE, false) || m.loggedIn.count(slot);
}

// A hidden object gives the same null as a missing one, so callers answer with an invalid-handle
// code and do not reveal that it exists.
Object* findObject(Module& m, CK_SESSION_HANDLE session, const Session& s,
                   CK_OBJECT_HANDLE handle) {
  const auto found = m.objects.find(handle);
  if (found == m.objects.end() || !visible(m, found->second, session, s.slot)) return nullptr;
  return &found->second;
}

bool readWrite(const Session& s) { return (s.flags & CKF_RW_SESSION) != 0; }

// Only token objects need a read-write session; session objects can be made in a read-only one.
// The session is checked before the login, so a read-only session without login gets
// CKR_SESSION_READ_ONLY.
CK_RV checkWritable(const Module& m, const Session& s, bool tokenObject, bool privateObject) {
  if (tokenObject && !readWrite(s)) return CKR_SESSION_READ_ONLY;
  if (privateObject && !m.loggedIn.count(s.slot)) return CKR_USER_NOT_LOGGED_IN;
  return CKR_OK;
}

// Must name the same mechanisms as kMechanisms; otherwise C_GetMechanismInfo would refuse one that
// C_GetMechanismList reports. A new hashing mechanism also needs its digest in mechanismDigest.
bool isRsaMechanism(CK_MECHANISM_TYPE type) {
  return type == CKM_RSA_PKCS_KEY_PAIR_GEN || type == CKM_RSA_PKCS || type == CKM_SHA1_RSA_PKCS ||
         type == CKM_SHA256_RSA_PKCS || type == CKM_SHA384_RSA_PKCS || type == CKM_SHA512_RSA_PKCS;
}

// Null means that the mechanism does not hash; rsaSign then treats the input as ready to be
// padded, and startOperation uses it to tell hashing mechanisms from the rest.
const EVP_MD* mechanismDigest(CK_MECHANISM_TYPE type) {
  switch (type) {
    case CKM_SHA1_RSA_PKCS:
      return EVP_sha1();
    case CKM_SHA256_RSA_PKCS:
      return EVP_sha256();
    case CKM_SHA384_RSA_PKCS:
      return EVP_sha384();
    case CKM_SHA512_RSA_PKCS:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// Shared by the three Init functions; which selects the session's operation, so they differ only
// in arguments. The checks run from session to mechanism to key, and the operation is stored after
// the last one, so a refused Init leaves nothing to end.
CK_RV startOperation(Module& m, CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism,
                     CK_OBJECT_HANDLE key, Operation Session::*which, CK_OBJECT_CLASS keyClass,
                     CK_ATTRIBUTE_TYPE permission, bool hashing, std::string& detail) {
  Session* s = findSession(m, h);
  if (!s) return CKR_SESSION_HANDLE_INVALID;
  if (!mechanism) return CKR_ARGUMENTS_BAD;
  // Set before the remaining checks, so the journal shows the mechanism of refused calls too.
  detail = " mechanism=" + hexValue(mechanism->mechanism);
  Operation& op = s->*which;
  if (op.active) return CKR_OPERATION_ACTIVE;
  // Plain CKM_RSA_PKCS suits all three operations; the hashing mechanisms are accepted for signing
  // alone. CKM_SHA256_RSA_PKCS passed to C_DecryptInit ends here.
  if (mechanism->mechanism != CKM_RSA_PKCS && !(hashing && mechanismDigest(mechanism->mechanism))) {
    return CKR_MECHANISM_INVALID;
  }
  if (mechanism->pParameter || mechanism->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
  Object* o = findObject(m, h, *s, key);
  // An object made by C_CreateObject may claim to be a key but has no key material, and is refused
  // like an unknown handle.
  if (!o || !o->key) return CKR_KEY_HANDLE_INVALID;
  if (o->ulong(CKA_CLASS) != keyClass) return CKR_KEY_TYPE_INCONSISTENT;
  // An absent permission counts as granted; a template that set it to false at key generation
  // takes effect here.
  if (!o->flag(permission, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  // A private key with CKA_PRIVATE set is already hidden without login and fails above as an
  // invalid handle. This line catches the one generated with CKA_PRIVATE false, which is visible
  // but still needs the login.
  if (keyClass == CKO_PRIVATE_KEY && !m.loggedIn.count(s->slot)) return CKR_USER_NOT_LOGGED_IN;
  op = Operation{true, mechanism->mechanism, key};
  return CKR_OK;
}

// The two-call convention of output buffers: a null buffer asks for the size,
// a short one is answered with the size and CKR_BUFFER_TOO_SMALL; both keep
// the operation going. Any other outcome ends it.
CK_RV finishOperation(
    Module& m, CK_SESSION_HANDLE h, Operation Session::*which, CK_BYTE_PTR data, CK_ULONG dataLen,
    CK_BYTE_PTR out, CK_ULONG_PTR outLen, std::string& detail,
    const std::function<CK_RV(EVP_PKEY*, CK_MECHANISM_TYPE, const Bytes&, Bytes&)>& work) {
  Session* s = findSession(m, h);
  if (!s) return CKR_SESSION_HANDLE_INVALID;
  Operation& op = s->*which;
  if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
  if (!outLen || (dataLen && !data)) {
    op.active = false;
    return CKR_ARGUMENTS_BAD;
  }
  const Bytes input(reinterpret_cast<const char*>(data), dataLen);
  // Filled in on size queries as well, so one signature made with two calls shows its data twice
  // in the journal.
  detail = " data=" + hex(input.data(), input.size());
  // The handle was checked for visibility at Init; here the key only has to exist still.
  // Destroying it in between ends the operation with CKR_KEY_HANDLE_INVALID.
  const auto found = m.objects.find(op.key);
  if (found == m.objects.end() || !found->second.key) {
    op.active = false;
    return CKR_KEY_HANDLE_INVALID;
  }
  EVP_PKEY* key = found->second.key.get();
  // The modulus length in bytes, 256 for a 2048-bit key. For decryption this is an upper bound:
  // the query reports 256 even when the plaintext turns out to be 20 bytes, and a smaller buffer
  // is refused.
  const CK_ULONG size = static_cast<CK_ULONG>(EVP_PKEY_get_size(key));
  if (!out) {
    *outLen = size;
    return CKR_OK;
  }
  if (*outLen < size) {
    *outLen = size;
    return CKR_BUFFER_TOO_SMALL;
  }
  // Cleared before the work is done, so a failing signature or decryption ends the operation just
  // as a successful one does.
  op.active = false;
  Bytes result;
  const CK_RV rv = work(key, op.mechanism, input, result);
  if (rv != CKR_OK) return rv;
  // Fits the caller's buffer: the work functions start from a result of the key's size and only
  // shorten it, and outLen was found to be at least that size.
  std::memcpy(out, result.data(), result.size());
  *outLen = static_cast<CK_ULONG>(result.size());
  return CKR_OK;
}

// Builds the afterInjected step for run(). It looks the session up by handle when it runs, and
// does nothing if the handle is unknown, since the injected failure came before any check of it.
std::function<void(Module&)> endOperation(CK_SESSION_HANDLE h, Operation Session::*which) {
  return [h, which](Module& m) {
    if (Session* s = findSession(m, h)) (s->*which).active = false;
  };
}

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

CK_RV rsaSign(EVP_PKEY* key, CK_MECHANISM_TYPE mechanism, const Bytes& input, Bytes& out) {
  out.assign(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  // In and out for OpenSSL: the room available before the call, the bytes written after it.
  size_t size = out.size();
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  auto* sig = reinterpret_cast<unsigned char*>(out.data());
  if (const EVP_MD* md = mechanismDigest(mechanism)) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &size, in, input.size()) != 1) {
      return CKR_FUNCTION_FAILED;
    }
  } else {
    // Raw PKCS#1 v1.5: the caller's bytes (a DigestInfo) are padded and signed.
    if (input.size() + 11 > out.size()) return CKR_DATA_LEN_RANGE;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), sig, &size, in, input.size()) != 1) {
      return CKR_FUNCTION_FAILED;
    }
  }
  out.resize(size);
  return CKR_OK;
}

// Undoes PKCS#1 v1.5 encryption. The buffer starts at the modulus length, more than the plaintext
// can need, and is cut to the length OpenSSL reports. Failures at any step share one code.
CK_RV rsaDecrypt(EVP_PKEY* key, CK_MECHANISM_TYPE, const Bytes& input, Bytes& out) {
  out.assign(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t size = out.size();
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return CKR_ENCRYPTED_DATA_INVALID;
  }
  out.resize(size);
  return CKR_OK;
}

CK_RV rsaEncrypt(EVP_PKEY* key, CK_MECHANISM_TYPE, const Bytes& input, Bytes& out) {
  out.assign(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  // The padding's 11 bytes again: a 1024-bit key has 128 bytes and takes at most 117. Checked here
  // so that too long an input gets its own code instead of CKR_FUNCTION_FAILED.
  if (input.size() + 11 > out.size()) return CKR_DATA_LEN_RANGE;
  size_t size = out.size();
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return CKR_FUNCTION_FAILED;
  }
  out.resize(size);
  return CKR_OK;
}

// Null on any failure. The cast to int relies on the caller having checked bits against the
// configured range.
KeyPtr generateRsa(CK_ULONG bits, const Bytes& exponent) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1) {
    return nullptr;
  }
  // The exponent arrives big-endian, so 01 00 01 is 65537. Without one, OpenSSL's default is used.
  if (!exponent.empty()) {
    BIGNUM* e = BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()),
                          static_cast<int>(exponent.size()), nullptr);
    const int ok = e ? EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) : 0;
    // The set1 call copies the number, so it is freed here whether or not the call succeeded;
    // BN_free accepts null.
    BN_free(e);
    if (ok != 1) return nullptr;
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) != 1) return nullptr;
  return KeyPtr(key, EVP_PKEY_free);
}

// Removes the session with the objects it made. The handle must be open: indexing the map with an
// unknown one would create an empty session on slot 0. Session pointers held by the caller dangle
// afterwards.
void closeSession(Module& m, CK_SESSION_HANDLE h) {
  // Taken before the erase, as the slot is needed afterwards to see whether other sessions remain
  // on it.
  const CK_SLOT_ID slot = m.sessions[h].slot;
  m.sessions.erase(h);
  for (auto it = m.objects.begin(); it != m.objects.end();) {
    // Erasing invalidates the iterator, so the loop continues from the one erase returns. Token
    // objects have session 0, which is never a handle, and are kept.
    it = it->second.session == h ? m.objects.erase(it) : std::next(it);
  }
  // The login state of a token ends with its last session.
  const bool lastOnSlot =
      std::none_of(m.sessions.begin(), m.sessions.end(),
                   [slot](const auto& entry) { return entry.second.slot == slot; });
  if (lastOnSlot) m.loggedIn.erase(slot);
}

// ---------------------------------------------------------------- the functions

CK_RV mockInitialize(void* args) {
  return run("C_Initialize", false, [args](Module& m, std::string&) -> CK_RV {
    if (m.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Cryptoki reserves this field and requires it to be null. The locking callbacks and flags in
    // the structure are not looked at, as the module uses its own mutex.
    if (args && static_cast<CK_C_INITIALIZE_ARGS*>(args)->pReserved) return CKR_ARGUMENTS_BAD;
    // Cleared before loading, because loadConfig adds objects to the map. Restarting the counters
    // gives the same configuration the same handles each time.
    m.objects.clear();
    m.sessions.clear();
    m.loggedIn.clear();
    m.nextObject = 1;
    m.nextSession = 1;
    if (!loadConfig(m)) {
      // Objects from the lines before the bad one may already be there. The configuration itself
      // is kept, so the failure is still journalled if the journal line had been read.
      m.objects.clear();
      return CKR_GENERAL_ERROR;
    }
    for (const auto& f : m.config.failures) {
      if (f.function == "C_Initialize") {
        m.objects.clear();
        // AFTER is not consulted here. The module stays uninitialised, so the calls that follow
        // answer CKR_CRYPTOKI_NOT_INITIALIZED.
        return f.rv;
      }
    }
    m.initialized = true;
    return CKR_OK;
  });
}

// Sessions, logins and objects go, including those created during the run. The configuration
// stays, which lets run() still find the journal for this call.
CK_RV mockFinalize(void* reserved) {
  return run("C_Finalize", true, [reserved](Module& m, std::string&) -> CK_RV {
    if (reserved) return CKR_ARGUMENTS_BAD;
    m.initialized = false;
    m.objects.clear();
    m.sessions.clear();
    m.loggedIn.clear();
    return CKR_OK;
  });
}

// The fields are cleared first, so flags reads as 0 as Cryptoki requires; the text fields are then
// blank-padded.
CK_RV mockGetInfo(CK_INFO_PTR info) {
  return run("C_GetInfo", true, [info](Module&, std::string&) -> CK_RV {
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    padded(info->manufacturerID, sizeof info->manufacturerID, "Quori tests");
    padded(info->libraryDescription, sizeof info->libraryDescription, "Mock token module");
    info->libraryVersion = {1, 0};
    return CKR_OK;
  });
}

CK_RV mockGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  return run("C_GetSlotList", true, [=](Module& m, std::string&) -> CK_RV {
    if (!count) return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> slots;
    // With one empty slot and one token slot, asking for all gives 0 and 1, and asking for those
    // with a token gives 1 alone.
    for (CK_SLOT_ID s = 0; s < slotCount(m.config); ++s) {
      if (!tokenPresent || slotHasToken(m.config, s)) slots.push_back(s);
    }
    if (!list) {
      *count = slots.size();
      return CKR_OK;
    }
    // A short array is left untouched and the count is set to what is needed, so the caller can
    // allocate and repeat the call.
    if (*count < slots.size()) {
      *count = slots.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(slots.begin(), slots.end(), list);
    *count = slots.size();
    return CKR_OK;
  });
}

CK_RV mockGetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  return run("C_GetSlotInfo", true, [=](Module& m, std::string&) -> CK_RV {
    if (!info) return CKR_ARGUMENTS_BAD;
    if (!slotExists(m.config, slot)) return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    padded(info->slotDescription, sizeof info->slotDescription,
           "Mock slot " + std::to_string(slot));
    padded(info->manufacturerID, sizeof info->manufacturerID, "Quori tests");
    info->flags = CKF_REMOVABLE_DEVICE | (slotHasToken(m.config, slot) ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
  });
}

// Describes the token of a slot; a slot that exists but is empty has its own answer,
// CKR_TOKEN_NOT_PRESENT.
CK_RV mockGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  return run("C_GetTokenInfo", true, [=](Module& m, std::string&) -> CK_RV {
    if (!info) return CKR_ARGUMENTS_BAD;
    if (!slotExists(m.config, slot)) return CKR_SLOT_ID_INVALID;
    if (!slotHasToken(m.config, slot)) return CKR_TOKEN_NOT_PRESENT;
    std::memset(info, 0, sizeof *info);
    // The first token has the configured label unchanged; others get their slot number appended so
    // that labels stay distinct. With two empty slots and two tokens, slot 2 is "Mock Token" and
    // slot 3 "Mock Token 3".
    padded(info->label, sizeof info->label,
           slot == firstTokenSlot(m.config) ? m.config.label
                                            : m.config.label + " " + std::to_string(slot));
    padded(info->manufacturerID, sizeof info->manufacturerID, "Quori tests");
    padded(info->model, sizeof info->model, "Mock");
    // Distinct for each slot: slot 2 has serial number 1002.
    padded(info->serialNumber, sizeof info->serialNumber, std::to_string(1000 + slot));
    info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED |
                  (m.config.writeProtected ? CKF_WRITE_PROTECTED : 0);
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    // The counters start from the zeroes written by memset above, and are counted afresh from the
    // open sessions instead of being tracked.
    for (const auto& entry : m.sessions) {
      if (entry.second.slot != slot) continue;
      ++info->ulSessionCount;
      if (readWrite(entry.second)) ++info->ulRwSessionCount;
    }
    info->ulMaxPinLen = 255;
    info->ulMinPinLen = 1;
    info->ulTotalPublicMemory = info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return CKR_OK;
  });
}

// The order here is the order C_GetMechanismList reports.
const CK_MECHANISM_TYPE kMechanisms[] = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS,
                                         CKM_SHA1_RSA_PKCS,         CKM_SHA256_RSA_PKCS,
                                         CKM_SHA384_RSA_PKCS,       CKM_SHA512_RSA_PKCS};

CK_RV mockGetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  return run("C_GetMechanismList", true, [=](Module& m, std::string&) -> CK_RV {
    if (!count) return CKR_ARGUMENTS_BAD;
    if (!slotExists(m.config, slot)) return CKR_SLOT_ID_INVALID;
    if (!slotHasToken(m.config, slot)) return CKR_TOKEN_NOT_PRESENT;
    const CK_ULONG n = sizeof kMechanisms / sizeof kMechanisms[0];
    if (!list) {
      *count = n;
      return CKR_OK;
    }
    if (*count < n) {
      *count = n;
      return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(std::begin(kMechanisms), std::end(kMechanisms), list);
    *count = n;
    return CKR_OK;
  });
}

CK_RV mockGetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  return run("C_GetMechanismInfo", true, [=](Module& m, std::string& detail) -> CK_RV {
    detail = " mechanism=" + hexValue(type);
    if (!info) return CKR_ARGUMENTS_BAD;
    if (!slotExists(m.config, slot)) return CKR_SLOT_ID_INVALID;
    if (!slotHasToken(m.config, slot)) return CKR_TOKEN_NOT_PRESENT;
    if (!isRsaMechanism(type)) return CKR_MECHANISM_INVALID;
    // Taken from the configuration as they are, for every mechanism. mockGenerateKeyPair enforces
    // the same two limits, but signing with a configured key does not look at them.
    info->ulMinKeySize = m.config.rsaMinKeySize;
    info->ulMaxKeySize = m.config.rsaMaxKeySize;
    info->flags = CKF_HW;
    if (type == CKM_RSA_PKCS_KEY_PAIR_GEN)
      info->flags |= CKF_GENERATE_KEY_PAIR;
    else
      info->flags |= CKF_SIGN | CKF_VERIFY;
    // The one mechanism here that also encrypts and decrypts, matching what startOperation accepts
    // for those operations.
    if (type == CKM_RSA_PKCS) info->flags |= CKF_ENCRYPT | CKF_DECRYPT;
    return CKR_OK;
  });
}

// The application pointer and the callback are ignored, so no notifications are ever sent. A
// session opened on a slot whose user is logged in is logged in from the start, as the login
// belongs to the slot.
CK_RV mockOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY,
                      CK_SESSION_HANDLE_PTR session) {
  return run("C_OpenSession", true, [=](Module& m, std::string& detail) -> CK_RV {
    detail = " flags=" + hexValue(flags);
    if (!session) return CKR_ARGUMENTS_BAD;
    if (!slotExists(m.config, slot)) return CKR_SLOT_ID_INVALID;
    if (!slotHasToken(m.config, slot)) return CKR_TOKEN_NOT_PRESENT;
    // Cryptoki requires this flag on every call, for historical reasons; without it the session is
    // refused even if all else is right.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if ((flags & CKF_RW_SESSION) && m.config.writeProtected) return CKR_TOKEN_WRITE_PROTECTED;
    Session s;
    s.slot = slot;
    s.flags = flags;
    *session = m.nextSession++;
    // Stored as a copy under the handle just given out.
    m.sessions[*session] = s;
    return CKR_OK;
  });
}

CK_RV mockCloseSession(CK_SESSION_HANDLE h) {
  return run("C_CloseSession", true, [=](Module& m, std::string& detail) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // A search still open when its session goes shows in the journal.
    if (s->finding) detail = " openSearch=yes";
    // Must come after the last use of s, which it destroys.
    closeSession(m, h);
    return CKR_OK;
  });
}

CK_RV mockCloseAllSessions(CK_SLOT_ID slot) {
  return run("C_CloseAllSessions", true, [=](Module& m, std::string&) -> CK_RV {
    if (!slotExists(m.config, slot)) return CKR_SLOT_ID_INVALID;
    // The handles are collected first, because closeSession erases from the map that is being
    // walked.
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& entry : m.sessions) {
      if (entry.second.slot == slot) handles.push_back(entry.first);
    }
    for (CK_SESSION_HANDLE h : handles) closeSession(m, h);
    return CKR_OK;
  });
}

CK_RV mockGetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
  return run("C_GetSessionInfo", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    const bool user = m.loggedIn.count(s->slot) > 0;
    info->slotID = s->slot;
    info->flags = s->flags;
    info->ulDeviceError = 0;
    // Derived on each call from the session's kind and the slot's login, so a login through one
    // session changes the state reported for the others on that slot.
    info->state = readWrite(*s) ? (user ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION)
                                : (user ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION);
    return CKR_OK;
  });
}

// Logs in the whole slot, not just this session. Only the normal user is offered; the security
// officer gets CKR_USER_TYPE_INVALID. Wrong PINs are not counted, so they never lock the token.
CK_RV mockLogin(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
  // The PIN is never written to the journal.
  return run("C_Login", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (user != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (m.loggedIn.count(s->slot)) return CKR_USER_ALREADY_LOGGED_IN;
    if (pinLen && !pin) return CKR_ARGUMENTS_BAD;
    // Compares by length as well as content: "1234" passed with its terminator, as 5 bytes, is
    // incorrect.
    if (std::string(reinterpret_cast<const char*>(pin), pinLen) != m.config.pin)
      return CKR_PIN_INCORRECT;
    m.loggedIn.insert(s->slot);
    return CKR_OK;
  });
}

CK_RV mockLogout(CK_SESSION_HANDLE h) {
  return run("C_Logout", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // The erase both logs out and tells whether anyone was logged in. Private objects disappear
    // from all sessions of the slot at once, since visible() looks at this set.
    if (!m.loggedIn.erase(s->slot)) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
  });
}

// Stores the caller's attributes as an object without key material. The object takes its handle
// only after all checks have passed, so a refused call uses up no handle.
CK_RV mockCreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR handle) {
  return run("C_CreateObject", true, [=](Module& m, std::string& detail) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!handle) return CKR_ARGUMENTS_BAD;
    Object o;
    if (const CK_RV rv = readTemplate(attributes, count, o.attributes)) return rv;
    if (!o.has(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
    const CK_OBJECT_CLASS objectClass = o.ulong(CKA_CLASS);
    detail = " class=" + hexValue(objectClass);
    // An X.509 certificate needs its value and subject, as the standard says.
    if (objectClass == CKO_CERTIFICATE &&
        (!o.has(CKA_VALUE) || o.attributes[CKA_VALUE].empty() || !o.has(CKA_SUBJECT))) {
      return CKR_TEMPLATE_INCOMPLETE;
    }
    const bool token = o.flag(CKA_TOKEN, false);
    // When the template says nothing, a private key is taken as private and any other class as
    // public.
    const bool priv = o.flag(CKA_PRIVATE, objectClass == CKO_PRIVATE_KEY);
    if (const CK_RV rv = checkWritable(m, *s, token, priv)) return rv;
    // The defaults are written back, so a later query or search sees a definite value even if the
    // template left the attribute out.
    o.attributes[CKA_TOKEN] = boolBytes(token);
    o.attributes[CKA_PRIVATE] = boolBytes(priv);
    o.slot = s->slot;
    // A session object is tied to its creator, and closeSession removes it; 0 makes it last until
    // C_Finalize.
    o.session = token ? 0 : h;
    *handle = m.nextObject++;
    m.objects[*handle] = o;
    return CKR_OK;
  });
}

CK_RV mockDestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object) {
  return run("C_DestroyObject", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    Object* o = findObject(m, h, *s, object);
    if (!o) return CKR_OBJECT_HANDLE_INVALID;
    // The login needs no check here: findObject has already hidden private objects from a session
    // that is not logged in.
    if (const CK_RV rv = checkWritable(m, *s, o->flag(CKA_TOKEN, false), false)) return rv;
    m.objects.erase(object);
    return CKR_OK;
  });
}

// Covers both the length query and the copy, attribute by attribute. Private key components are
// not among the attributes addKeyParts stores, so asking a configured key for one gives
// CKR_ATTRIBUTE_TYPE_INVALID.
CK_RV mockGetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object,
                            CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  return run("C_GetAttributeValue", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (count && !attributes) return CKR_ARGUMENTS_BAD;
    Object* o = findObject(m, h, *s, object);
    if (!o) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    // An error does not stop the loop: the remaining attributes are still answered, as Cryptoki
    // requires. With several errors the last one is returned, and a length of
    // CK_UNAVAILABLE_INFORMATION marks each attribute that failed.
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_ATTRIBUTE& a = attributes[i];
      const auto found = o->attributes.find(a.type);
      if (found == o->attributes.end()) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_ATTRIBUTE_TYPE_INVALID;
      } else if (!a.pValue) {
        a.ulValueLen = found->second.size();
      } else if (a.ulValueLen < found->second.size()) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_BUFFER_TOO_SMALL;
      } else {
        std::memcpy(a.pValue, found->second.data(), found->second.size());
        a.ulValueLen = found->second.size();
      }
    }
    return rv;
  });
}

CK_RV mockSetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object,
                            CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  return run("C_SetAttributeValue", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    Object* o = findObject(m, h, *s, object);
    if (!o) return CKR_OBJECT_HANDLE_INVALID;
    if (const CK_RV rv = checkWritable(m, *s, o->flag(CKA_TOKEN, false), false)) return rv;
    // Changes are gathered and checked as a whole before the first is applied, so a refused call
    // leaves the object as it was.
    std::map<CK_ATTRIBUTE_TYPE, Bytes> changes;
    if (const CK_RV rv = readTemplate(attributes, count, changes)) return rv;
    for (const auto& change : changes) {
      // These define what the object is, and for a key they must go on matching its EVP_PKEY.
      if (change.first == CKA_CLASS || change.first == CKA_KEY_TYPE ||
          change.first == CKA_MODULUS || change.first == CKA_PUBLIC_EXPONENT ||
          change.first == CKA_VALUE) {
        return CKR_ATTRIBUTE_READ_ONLY;
      }
    }
    for (const auto& change : changes) o->attributes[change.first] = change.second;
    return CKR_OK;
  });
}

// Does the whole search at once and stores the handles; C_FindObjects only hands them out. Objects
// created later do not join a search already started. An empty template matches everything visible
// to the session.
CK_RV mockFindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  return run("C_FindObjectsInit", true, [=](Module& m, std::string& detail) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (count && !attributes) return CKR_ARGUMENTS_BAD;
    detail = " template=";
    // Records type and length but not the value: a search by class and a 2-byte CKA_ID shows as
    // "template=0x0/8,0x102/2" on 64-bit Linux. Being built before the next check, it is
    // journalled for a refused second search too.
    for (CK_ULONG i = 0; i < count; ++i) {
      detail += (i ? "," : "") + hexValue(attributes[i].type) + "/" +
                std::to_string(attributes[i].ulValueLen);
    }
    if (s->finding) return CKR_OPERATION_ACTIVE;
    s->found.clear();
    s->next = 0;
    // With matchModulus off, one CKA_MODULUS in the template makes the search succeed with no
    // results, like a token that cannot search by modulus.
    bool refuse = false;
    for (CK_ULONG i = 0; i < count; ++i)
      refuse = refuse || (!m.config.matchModulus && attributes[i].type == CKA_MODULUS);
    // The map is ordered by handle, so results come in the order the objects were created.
    for (const auto& entry : m.objects) {
      if (refuse || !visible(m, entry.second, h, s->slot)) continue;
      bool match = true;
      for (CK_ULONG i = 0; i < count && match; ++i) {
        const auto found = entry.second.attributes.find(attributes[i].type);
        // A value of the wrong size (a 4-byte CK_ULONG, say) matches nothing.
        match =
            found != entry.second.attributes.end() &&
            found->second.size() == attributes[i].ulValueLen &&
            std::memcmp(found->second.data(), attributes[i].pValue, attributes[i].ulValueLen) == 0;
      }
      if (match) s->found.push_back(entry.first);
    }
    s->finding = true;
    return CKR_OK;
  });
}

// Hands out the next handles, up to max. The end of a search is CKR_OK with a count of 0, not an
// error, and the search stays open until C_FindObjectsFinal.
CK_RV mockFindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                      CK_ULONG_PTR count) {
  return run("C_FindObjects", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!s->finding) return CKR_OPERATION_NOT_INITIALIZED;
    if (!count || (max && !objects)) return CKR_ARGUMENTS_BAD;
    CK_ULONG n = 0;
    while (n < max && s->next < s->found.size()) objects[n++] = s->found[s->next++];
    // A module that never says it is done: the same objects again and again.
    while (m.config.endlessSearch && n < max && !s->found.empty()) {
      // With two objects found and max 3, the first call gives both and then index 2 % 2 = 0, the
      // first again; the next call goes on at 3 % 2 = 1. A search that found nothing still ends,
      // which also keeps the modulo from dividing by zero.
      objects[n++] = s->found[s->next++ % s->found.size()];
    }
    *count = n;
    return CKR_OK;
  });
}

// When built with MOCK_WITHOUT_FIND_OBJECTS_FINAL nothing refers to this function, and the
// attribute keeps the compiler from warning about it.
[[maybe_unused]] CK_RV mockFindObjectsFinal(CK_SESSION_HANDLE h) {
  return run("C_FindObjectsFinal", true, [=](Module& m, std::string&) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!s->finding) return CKR_OPERATION_NOT_INITIALIZED;
    s->finding = false;
    s->found.clear();
    return CKR_OK;
  });
}

// Makes both key objects from the caller's templates laid over the defaults. Handles and objects
// are written only after the key has been generated, so a failure leaves the token unchanged.
CK_RV mockGenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism,
                          CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                          CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
  return run("C_GenerateKeyPair", true, [=](Module& m, std::string& detail) -> CK_RV {
    Session* s = findSession(m, h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!mechanism || !publicKey || !privateKey) return CKR_ARGUMENTS_BAD;
    if (mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
    Object pub, priv;
    if (const CK_RV rv = readTemplate(publicTemplate, publicCount, pub.attributes)) return rv;
    if (const CK_RV rv = readTemplate(privateTemplate, privateCount, priv.attributes)) return rv;
    // The class may be left out, but if present must fit its half. This also means the merge below
    // cannot turn one kind of key into the other.
    if (pub.has(CKA_CLASS) && pub.ulong(CKA_CLASS) != CKO_PUBLIC_KEY)
      return CKR_TEMPLATE_INCONSISTENT;
    if (priv.has(CKA_CLASS) && priv.ulong(CKA_CLASS) != CKO_PRIVATE_KEY)
      return CKR_TEMPLATE_INCONSISTENT;
    if (!pub.has(CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCOMPLETE;
    // readTemplate has already refused any other length, so this is the caller's number and not
    // the fallback value.
    const CK_ULONG bits = pub.ulong(CKA_MODULUS_BITS);
    detail = " bits=" + std::to_string(bits);
    const bool pubToken = pub.flag(CKA_TOKEN, false), privToken = priv.flag(CKA_TOKEN, false);
    // One token object among the two is enough to need a read-write session. The private key
    // counts as private unless the template says otherwise, so a login is needed even for session
    // keys.
    if (const CK_RV rv = checkWritable(m, *s, pubToken || privToken, priv.flag(CKA_PRIVATE, true)))
      return rv;
    if (bits < m.config.rsaMinKeySize || bits > m.config.rsaMaxKeySize) return CKR_KEY_SIZE_RANGE;
    const auto exponent = pub.attributes.find(CKA_PUBLIC_EXPONENT);
    const KeyPtr key =
        generateRsa(bits, exponent == pub.attributes.end() ? Bytes() : exponent->second);
    if (!key) return CKR_FUNCTION_FAILED;
    Object pubObject = publicKeyObject(key), privObject = privateKeyObject(key);
    // The template wins over the defaults: CKA_SIGN false on the private key, for instance, makes
    // C_SignInit refuse it later.
    for (const auto& a : pub.attributes) pubObject.attributes[a.first] = a.second;
    for (const auto& a : priv.attributes) privObject.attributes[a.first] = a.second;
    // Repeated after the merge so that key type, modulus, exponent and size describe the generated
    // key, whatever the templates contained.
    addKeyParts(pubObject, key);
    addKeyParts(privObject, key);
    pubObject.attributes[CKA_TOKEN] = boolBytes(pubToken);
    privObject.attributes[CKA_TOKEN] = boolBytes(privToken);
    pubObject.slot = privObject.slot = s->slot;
    // Decided separately for each half, so a session public key can go with a token private key;
    // closing the session then removes the public one alone.
    pubObject.session = pubToken ? 0 : h;
    privObject.session = privToken ? 0 : h;
    *publicKey = m.nextObject++;
    m.objects[*publicKey] = pubObject;
    *privateKey = m.nextObject++;
    m.objects[*privateKey] = privObject;
    return CKR_OK;
  });
}

// Needs a private key that permits CKA_SIGN, and is the one Init that accepts the hashing
// mechanisms.
CK_RV mockSignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return run("C_SignInit", true, [=](Module& m, std::string& detail) -> CK_RV {
    return startOperation(m, h, mechanism, key, &Session::sign, CKO_PRIVATE_KEY, CKA_SIGN, true,
                          detail);
  });
}

// A size query leaves the signature pending for the next call. The last argument of run() makes an
// injected failure end it, so a caller that tries again has to call C_SignInit first.
CK_RV mockSign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,
               CK_ULONG_PTR signatureLen) {
  return run(
      "C_Sign", true,
      [=](Module& m, std::string& detail) -> CK_RV {
        return finishOperation(m, h, &Session::sign, data, dataLen, signature, signatureLen, detail,
                               rsaSign);
      },
      endOperation(h, &Session::sign));
}

// Works on the public key, which is not private by default, so no login is needed.
CK_RV mockEncryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return run("C_EncryptInit", true, [=](Module& m, std::string& detail) -> CK_RV {
    return startOperation(m, h, mechanism, key, &Session::encrypt, CKO_PUBLIC_KEY, CKA_ENCRYPT,
                          false, detail);
  });
}

CK_RV mockEncrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen) {
  return run(
      "C_Encrypt", true,
      [=](Module& m, std::string& detail) -> CK_RV {
        return finishOperation(m, h, &Session::encrypt, data, dataLen, out, outLen, detail,
                               rsaEncrypt);
      },
      endOperation(h, &Session::encrypt));
}

// Needs the private key and therefore a login.
CK_RV mockDecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return run("C_DecryptInit", true, [=](Module& m, std::string& detail) -> CK_RV {
    return startOperation(m, h, mechanism, key, &Session::decrypt, CKO_PRIVATE_KEY, CKA_DECRYPT,
                          false, detail);
  });
}

CK_RV mockDecrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen) {
  return run(
      "C_Decrypt", true,
      [=](Module& m, std::string& detail) -> CK_RV {
        return finishOperation(m, h, &Session::decrypt, data, dataLen, out, outLen, detail,
                               rsaDecrypt);
      },
      endOperation(h, &Session::decrypt));
}

// Functions this module does not offer answer CKR_FUNCTION_NOT_SUPPORTED
// through the function list.
template <typename Function>
struct Unsupported;
// Takes the parameter types from the Cryptoki pointer type, so each entry gets a function of
// exactly its own signature without a stub written by hand. The general template has no body, so a
// type that is not such a pointer does not compile.
template <typename... Args>
struct Unsupported<CK_RV (*)(Args...)> {
  // Does not go through run(): these calls are not journalled, cannot be given a failure, and
  // answer the same before C_Initialize.
  static CK_RV call(Args...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

// Declared ahead because the table holds this function's address while the function itself returns
// the table.
CK_RV mockGetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// Filled once, on the first request, and the same table is returned from then on, so the pointer a
// caller receives stays valid while the library is loaded.
CK_FUNCTION_LIST& functionList() {
  static CK_FUNCTION_LIST list = [] {
    // Starts with all pointers null, so an entry forgotten below would be null rather than random.
    CK_FUNCTION_LIST l{};
    l.version = {2, 40};
// MOCK_OWN(Sign) becomes l.C_Sign = mockSign, so a mock function's name must follow the Cryptoki
// one exactly.
#define MOCK_OWN(name) l.C_##name = mock##name
// MOCK_NONE(Digest) points C_Digest at the stub made for the type CK_C_Digest.
#define MOCK_NONE(name) l.C_##name = &Unsupported<CK_C_##name>::call
    MOCK_OWN(Initialize);
    MOCK_OWN(Finalize);
    MOCK_OWN(GetInfo);
    MOCK_OWN(GetFunctionList);
    MOCK_OWN(GetSlotList);
    MOCK_OWN(GetSlotInfo);
    MOCK_OWN(GetTokenInfo);
    MOCK_OWN(GetMechanismList);
    MOCK_OWN(GetMechanismInfo);
    MOCK_NONE(InitToken);
    MOCK_NONE(InitPIN);
    MOCK_NONE(SetPIN);
    MOCK_OWN(OpenSession);
    MOCK_OWN(CloseSession);
    MOCK_OWN(CloseAllSessions);
    MOCK_OWN(GetSessionInfo);
    MOCK_NONE(GetOperationState);
    MOCK_NONE(SetOperationState);
    MOCK_OWN(Login);
    MOCK_OWN(Logout);
    MOCK_OWN(CreateObject);
    MOCK_NONE(CopyObject);
    MOCK_OWN(DestroyObject);
    MOCK_NONE(GetObjectSize);
    MOCK_OWN(GetAttributeValue);
    MOCK_OWN(SetAttributeValue);
    MOCK_OWN(FindObjectsInit);
    MOCK_OWN(FindObjects);
#ifdef MOCK_WITHOUT_FIND_OBJECTS_FINAL
    // Left null rather than pointed at an Unsupported stub, so a caller that checks its pointers
    // can see that the function is absent.
    l.C_FindObjectsFinal = nullptr;
#else
    MOCK_OWN(FindObjectsFinal);
#endif
    MOCK_OWN(EncryptInit);
    MOCK_OWN(Encrypt);
    MOCK_NONE(EncryptUpdate);
    MOCK_NONE(EncryptFinal);
    MOCK_OWN(DecryptInit);
    MOCK_OWN(Decrypt);
    MOCK_NONE(DecryptUpdate);
    MOCK_NONE(DecryptFinal);
    MOCK_NONE(DigestInit);
    MOCK_NONE(Digest);
    MOCK_NONE(DigestUpdate);
    MOCK_NONE(DigestKey);
    MOCK_NONE(DigestFinal);
    MOCK_OWN(SignInit);
    MOCK_OWN(Sign);
    MOCK_NONE(SignUpdate);
    MOCK_NONE(SignFinal);
    MOCK_NONE(SignRecoverInit);
    MOCK_NONE(SignRecover);
    MOCK_NONE(VerifyInit);
    MOCK_NONE(Verify);
    MOCK_NONE(VerifyUpdate);
    MOCK_NONE(VerifyFinal);
    MOCK_NONE(VerifyRecoverInit);
    MOCK_NONE(VerifyRecover);
    MOCK_NONE(DigestEncryptUpdate);
    MOCK_NONE(DecryptDigestUpdate);
    MOCK_NONE(SignEncryptUpdate);
    MOCK_NONE(DecryptVerifyUpdate);
    MOCK_NONE(GenerateKey);
    MOCK_OWN(GenerateKeyPair);
    MOCK_NONE(WrapKey);
    MOCK_NONE(UnwrapKey);
    MOCK_NONE(DeriveKey);
    MOCK_NONE(SeedRandom);
    MOCK_NONE(GenerateRandom);
    MOCK_NONE(GetFunctionStatus);
    MOCK_NONE(CancelFunction);
    MOCK_NONE(WaitForSlotEvent);
#undef MOCK_OWN
#undef MOCK_NONE
    return l;
  }();
  return list;
}

// Does not use run(), so it takes no lock, leaves no journal line and ignores "fail" lines. It has
// to work before C_Initialize, since callers get the pointer to C_Initialize from this table.
CK_RV mockGetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  *list = &functionList();
  return CKR_OK;
}

}  // namespace

// ---------------------------------------------------------------- exports

#define MOCK_EXPORT_FUNCTION(name, params, args) \
  MOCK_EXPORT CK_RV C_##name params { return mock##name args; }

// Each line defines an exported C_ function that forwards to its mock counterpart, so a lookup by
// name and the function list behave alike. Functions set with MOCK_NONE have no export and are
// reached through the list alone. A newly implemented function needs a line here and a MOCK_OWN
// entry above.
MOCK_EXPORT_FUNCTION(Initialize, (void* a), (a))
MOCK_EXPORT_FUNCTION(Finalize, (void* a), (a))
MOCK_EXPORT_FUNCTION(GetInfo, (CK_INFO_PTR a), (a))
MOCK_EXPORT_FUNCTION(GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR a), (a))
MOCK_EXPORT_FUNCTION(GetSlotList, (CK_BBOOL a, CK_SLOT_ID_PTR b, CK_ULONG_PTR c), (a, b, c))
MOCK_EXPORT_FUNCTION(GetSlotInfo, (CK_SLOT_ID a, CK_SLOT_INFO_PTR b), (a, b))
MOCK_EXPORT_FUNCTION(GetTokenInfo, (CK_SLOT_ID a, CK_TOKEN_INFO_PTR b), (a, b))
MOCK_EXPORT_FUNCTION(GetMechanismList, (CK_SLOT_ID a, CK_MECHANISM_TYPE_PTR b, CK_ULONG_PTR c),
                     (a, b, c))
MOCK_EXPORT_FUNCTION(GetMechanismInfo, (CK_SLOT_ID a, CK_MECHANISM_TYPE b, CK_MECHANISM_INFO_PTR c),
                     (a, b, c))
MOCK_EXPORT_FUNCTION(OpenSession,
                     (CK_SLOT_ID a, CK_FLAGS b, void* c, CK_NOTIFY d, CK_SESSION_HANDLE_PTR e),
                     (a, b, c, d, e))
MOCK_EXPORT_FUNCTION(CloseSession, (CK_SESSION_HANDLE a), (a))
MOCK_EXPORT_FUNCTION(CloseAllSessions, (CK_SLOT_ID a), (a))
MOCK_EXPORT_FUNCTION(GetSessionInfo, (CK_SESSION_HANDLE a, CK_SESSION_INFO_PTR b), (a, b))
MOCK_EXPORT_FUNCTION(Login, (CK_SESSION_HANDLE a, CK_USER_TYPE b, CK_UTF8CHAR_PTR c, CK_ULONG d),
                     (a, b, c, d))
MOCK_EXPORT_FUNCTION(Logout, (CK_SESSION_HANDLE a), (a))
MOCK_EXPORT_FUNCTION(CreateObject,
                     (CK_SESSION_HANDLE a, CK_ATTRIBUTE_PTR b, CK_ULONG c, CK_OBJECT_HANDLE_PTR d),
                     (a, b, c, d))
MOCK_EXPORT_FUNCTION(DestroyObject, (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b), (a, b))
MOCK_EXPORT_FUNCTION(GetAttributeValue,
                     (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE_PTR c, CK_ULONG d),
                     (a, b, c, d))
MOCK_EXPORT_FUNCTION(SetAttributeValue,
                     (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE_PTR c, CK_ULONG d),
                     (a, b, c, d))
MOCK_EXPORT_FUNCTION(FindObjectsInit, (CK_SESSION_HANDLE a, CK_ATTRIBUTE_PTR b, CK_ULONG c),
                     (a, b, c))
MOCK_EXPORT_FUNCTION(FindObjects,
                     (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE_PTR b, CK_ULONG c, CK_ULONG_PTR d),
                     (a, b, c, d))
#ifndef MOCK_WITHOUT_FIND_OBJECTS_FINAL
MOCK_EXPORT_FUNCTION(FindObjectsFinal, (CK_SESSION_HANDLE a), (a))
#endif
MOCK_EXPORT_FUNCTION(GenerateKeyPair,
                     (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_ATTRIBUTE_PTR c, CK_ULONG d,
                      CK_ATTRIBUTE_PTR e, CK_ULONG f, CK_OBJECT_HANDLE_PTR g,
                      CK_OBJECT_HANDLE_PTR h),
                     (a, b, c, d, e, f, g, h))
MOCK_EXPORT_FUNCTION(SignInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c),
                     (a, b, c))
MOCK_EXPORT_FUNCTION(Sign,
                     (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d,
                      CK_ULONG_PTR e),
                     (a, b, c, d, e))
MOCK_EXPORT_FUNCTION(EncryptInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c),
                     (a, b, c))
MOCK_EXPORT_FUNCTION(Encrypt,
                     (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d,
                      CK_ULONG_PTR e),
                     (a, b, c, d, e))
MOCK_EXPORT_FUNCTION(DecryptInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c),
                     (a, b, c))
MOCK_EXPORT_FUNCTION(Decrypt,
                     (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d,
                      CK_ULONG_PTR e),
                     (a, b, c, d, e))
