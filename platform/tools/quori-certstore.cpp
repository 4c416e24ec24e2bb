// quori-certstore: the user's certificate stores from the command line.
//
//   quori-certstore add STORE FILE           a certificate (PEM, DER or Base64)
//   quori-certstore import-pfx [--password-stdin] FILE
//   quori-certstore list [STORE]
//   quori-certstore remove STORE FINGERPRINT
//
// STORE is MY, AddressBook, CA or ROOT. It works through the same store
// functions as the host, so what it writes is what the host reads.
#include "Hex.h"
#include "OpenSslPtr.h"
#include "ParsedCertificates.h"
#include "platform/CertStore.h"
#include "platform/CertStoreOwners.h"
#include "platform/CryptoKeys.h"
#include "platform/ImportedKeyContainers.h"
#include "platform/StoreLocations.h"
#include "platform/SystemMessages.h"
#include "platform/WideText.h"
#include "platform/WinError.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Exit codes of the process. main returns what the command functions return, so a script can tell
// a failed operation (1) from a wrong call (2).
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "usage: quori-certstore add STORE FILE\n"
    "       quori-certstore import-pfx [--password-stdin] FILE\n"
    "       quori-certstore list [STORE]\n"
    "       quori-certstore remove STORE FINGERPRINT\n"
    "STORE is MY, AddressBook, CA or ROOT. FILE holds a certificate as PEM, DER or\n"
    "Base64, or a PKCS#12 archive whose password is asked on the terminal (or read\n"
    "from standard input with --password-stdin).\n";

// Returns the exit code so that a command can end with return usage(). The text goes to standard
// error, which keeps standard output for results.
int usage() {
  std::cerr << kUsageText;
  return kUsage;
}

int failure(const std::string& what) {
  std::cerr << "quori-certstore: " << what << "\n";
  return kFailed;
}

// Reads the calling thread's last error at the moment of the call; describe gives a text even for
// a code the table lacks.
std::string lastErrorText() { return platform::SystemMessages::describe(GetLastError()); }

// Erases a secret when it goes out of scope.
class WipedText {
 public:
  WipedText() = default;
  // OPENSSL_cleanse is a wipe the optimiser does not drop, unlike a plain memset just before the
  // memory is freed.
  ~WipedText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  // Hands out the string itself, so that readPassword fills the very object that is wiped.
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Binary mode keeps DER and PKCS#12 bytes as they are. An empty file gives an empty string and not
// nothing; finding no certificate in it is left to the caller.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Expects a canonical store name: the converted text is used untested, which holds for the four
// ASCII names. The owner returned may be empty, so callers test it before use.
platform::CertStoreOwner openStore(const std::string& canonicalName) {
  const auto wide = platform::WideText::fromUtf8(canonicalName);
  return platform::CertStoreOwner(CertOpenSystemStoreW(0, wide->c_str()));
}

// The certificates of a file: PEM blocks, or one DER certificate, or the
// Base64 text of one (line breaks and blanks allowed).
std::optional<std::vector<std::string>> certificatesIn(const std::string& bytes) {
  std::vector<std::string> ders;
  // Given a null pointer, i2d_X509 allocates the buffer itself; its bytes are copied into ders and
  // the buffer is released here.
  auto toDer = [&ders](X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length > 0) ders.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
  };
  // The marker may be anywhere in the file, so explanatory text ahead of the first block does no
  // harm.
  if (bytes.find("-----BEGIN") != std::string::npos) {
    const quori::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    while (
        const quori::X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      toDer(certificate.get());
    }
    // The loop ends with a read that yields no certificate, and that leaves an entry in OpenSSL's
    // error queue. It is cleared so that no later step takes it for its own.
    ERR_clear_error();
    if (ders.empty()) return std::nullopt;
    return ders;
  }
  std::string der = bytes;
  // DER starts with 0x30, the tag of an ASN.1 SEQUENCE; other content is tried as Base64. The two
  // do not collide: Base64 of data starting with 0x30 begins with the letter M (0x30 >> 2 is 12),
  // which is byte 0x4D.
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) != 0x30) {
    std::string text;
    for (const char c : bytes) {
      if (!std::isspace(static_cast<unsigned char>(c))) text += c;
    }
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    der.assign(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. Eight characters ending in "==" give a
    // length of 6, of which 4 are data, so 2 are cut off. Left in, they would count as trailing
    // bytes in the test below and the certificate would be rejected.
    const size_t padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2
                           : text.back() == '='                             ? 1
                                                                            : 0;
    der.resize(static_cast<size_t>(length) - padding);
  }
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const quori::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i_X509 moves cursor past what it parsed. Requiring it to reach the end means the bytes
  // handed on are exactly one certificate with nothing after it.
  const bool whole =
      certificate && cursor == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  ERR_clear_error();
  if (!whole) return std::nullopt;
  ders.push_back(der);
  return ders;
}

// The certificate's SHA-1 thumbprint; empty when it cannot be read.
std::vector<BYTE> thumbprintBytesOf(PCCERT_CONTEXT context) {
  std::vector<BYTE> hash(20);
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  DWORD length = static_cast<DWORD>(hash.size());
  if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash.data(), &length))
    return {};
  hash.resize(length);
  return hash;
}

// For messages and listings, where "?" stands in for a hash that cannot be read; searches use the
// bytes of thumbprintBytesOf.
std::string thumbprintOf(PCCERT_CONTEXT context) {
  const std::vector<BYTE> hash = thumbprintBytesOf(context);
  if (hash.empty()) return "?";
  return quori::toHex(hash);
}

std::string subjectOf(PCCERT_CONTEXT context) {
  // The name only: the certificate as the store parsed it, without its key.
  const quori::X509Ptr certificate(
      quori::parseCertificateDerWithoutKey(context->pbCertEncoded, context->cbCertEncoded));
  std::string subject = "?";
  if (certificate) {
    const quori::BioPtr out(BIO_new(BIO_s_mem()));
    // Dropping ESC_MSB from the RFC 2253 flags keeps letters beyond ASCII readable as UTF-8; with
    // it, U+017D would print as \C5\BD.
    X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate.get()), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // data points into memory that out owns, so the text has to be copied before out is destroyed.
    const long length = BIO_get_mem_data(out.get(), &data);
    subject.assign(data, static_cast<size_t>(length));
  }
  ERR_clear_error();
  return subject;
}

// The store's certificate with that SHA-1 thumbprint, or null.
platform::CertContextOwner findByThumbprint(HCERTSTORE store, std::vector<BYTE> thumbprint) {
  // The blob needs a pointer to non-const bytes, which is why thumbprint is taken by value; that
  // copy outlives the search.
  CRYPT_HASH_BLOB wanted{static_cast<DWORD>(thumbprint.size()), thumbprint.data()};
  return platform::CertContextOwner(CertFindCertificateInStore(
      store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &wanted, nullptr));
}

// A null buffer asks for the size alone, so success means the property is present. It does not
// show that the key container named in it can be opened.
bool hasKeyLink(PCCERT_CONTEXT context) {
  DWORD length = 0;
  return CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length);
}

std::optional<std::string> friendlyNameOf(PCCERT_CONTEXT context) {
  DWORD length = 0;
  if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &length))
    return std::nullopt;
  // The first call gives the size in bytes and the string counts units of two: 10 bytes make 5
  // units. The second call then fills it.
  std::u16string name(length / sizeof(WCHAR), u'\0');
  if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, name.data(),
                                         &length)) {
    return std::nullopt;
  }
  // c_str() ends the name at its first zero unit, so a terminator stored with the property does
  // not reach the output.
  return platform::WideText::toUtf8(name.c_str());
}

int add(const std::string& storeName, const std::string& path) {
  const auto canonical = platform::StoreLocations::canonicalStoreName(storeName);
  if (!canonical) return usage();
  const auto bytes = readFile(path);
  if (!bytes) return failure("cannot read " + path);
  const auto certificates = certificatesIn(*bytes);
  if (!certificates) return failure(path + " holds no certificate (PEM, DER or Base64)");
  const auto store = openStore(*canonical);
  if (!store) return failure("cannot open the store " + *canonical + ": " + lastErrorText());
  // Certificates are added one by one and nothing is undone: when one fails, those before it stay
  // in the store and the rest are not tried.
  for (const std::string& der : *certificates) {
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddEncodedCertificateToStore(
            store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, &added)) {
      // CERT_STORE_ADD_NEWER refuses a certificate that the store already has in the same or a
      // newer form. That is not a failure here, so adding the same file twice still ends with kOk.
      if (GetLastError() != CRYPT_E_EXISTS)
        return failure("cannot add to " + *canonical + ": " + lastErrorText());
      // The refused add gives no context, so one is made from the DER bytes to supply the
      // thumbprint for the search and the text for the message.
      const platform::CertContextOwner copy(
          CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size())));
      // A key link has to go on the store's own context, as copy belongs to no store. If the
      // search finds nothing, existing is empty and no link is tried.
      const auto existing = findByThumbprint(store.get(), thumbprintBytesOf(copy.get()));
      // A personal certificate still without its key may meet it now.
      const bool linked = existing && *canonical == "MY" && !hasKeyLink(existing.get()) &&
                          CryptFindCertificateKeyProvInfo(existing.get(), 0, nullptr);
      std::cout << "already in " << *canonical << ": " << thumbprintOf(copy.get()) << " "
                << subjectOf(copy.get()) << (linked ? " (now with its private key)" : "") << "\n";
      continue;
    }
    // Takes over added, so it is released at the end of each round while the lines below still use
    // the raw pointer.
    const platform::CertContextOwner owner(added);
    // A certificate issued for a key made earlier meets its key here.
    const bool withKey = *canonical == "MY" && CryptFindCertificateKeyProvInfo(added, 0, nullptr);
    std::cout << "added to " << *canonical << ": " << thumbprintOf(added) << " " << subjectOf(added)
              << (withKey ? " (with its private key)" : "") << "\n";
  }
  return kOk;
}

// Reads the archive's password: a line of standard input, or typed on the
// terminal without echo.
bool readPassword(bool fromStdin, const std::string& path, std::string& password) {
  if (fromStdin) {
    std::getline(std::cin, password);
    // Drops the carriage return of a CRLF line, which would otherwise become part of the password.
    // Empty input is accepted as an empty password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return !std::cin.bad();
  }
  // Opening the terminal by name lets the prompt and the answer work while the standard streams
  // are redirected. With no controlling terminal this fails, and importPfx then suggests
  // --password-stdin.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return false;
  const std::string prompt = "Password for " + path + ": ";
  [[maybe_unused]] const ssize_t shown = ::write(tty, prompt.data(), prompt.size());
  termios saved{};
  const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    // With ECHO off, ECHONL still shows the line break, so the next output starts on a new line.
    // TCSAFLUSH also discards input typed before the change.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  char c = 0;
  // Records that a line break was seen. Enter alone is thus a valid empty password, whereas end of
  // input with nothing typed is a failure.
  bool ok = false;
  while (::read(tty, &c, 1) == 1) {
    if (c == '\n') {
      ok = true;
      break;
    }
    password += c;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // All ways out of the loop pass here, a failed read included, so the terminal gets its echo
  // back.
  if (isTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
  c = 0;
  ::close(tty);
  return ok || !password.empty();
}

// Adds the certificates of an imported archive to MY; one there already
// gets the key it lacks.
int addToPersonalStore(HCERTSTORE imported) {
  const auto personal = openStore("MY");
  if (!personal) return failure("cannot open the store MY: " + lastErrorText());
  // CertEnumCertificatesInStore frees the context it is given as the previous one. A continue
  // therefore needs no release, but a return inside the loop must free context itself.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(imported, nullptr); context;
       context = CertEnumCertificatesInStore(imported, context)) {
    const bool withKey = hasKeyLink(context);
    const std::string what = thumbprintOf(context) + " " + subjectOf(context);
    if (CertAddCertificateContextToStore(personal.get(), context, CERT_STORE_ADD_NEWER, nullptr)) {
      std::cout << "added to MY: " << what << (withKey ? " (with its private key)" : "") << "\n";
      continue;
    }
    if (GetLastError() != CRYPT_E_EXISTS) {
      CertFreeCertificateContext(context);
      return failure("cannot add to MY: " + lastErrorText());
    }
    // Already there: give it the key it lacks.
    const auto existing = findByThumbprint(personal.get(), thumbprintBytesOf(context));
    bool linked = false;
    // A link already in MY is left as it is; just a certificate without one takes over the link of
    // the imported copy.
    if (existing && withKey && !hasKeyLink(existing.get())) {
      DWORD length = 0;
      CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length);
      // Holds the structure together with the strings it points to, so the buffer must stay in
      // place, neither copied nor resized, until the property is set on the store's certificate.
      std::vector<BYTE> info(length);
      linked = CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, info.data(),
                                                 &length) &&
               CertSetCertificateContextProperty(existing.get(), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                                 info.data());
      if (!linked) {
        // The text is built before the context is released, so the release cannot affect the error
        // reported.
        const std::string error = lastErrorText();
        CertFreeCertificateContext(context);
        return failure("cannot give " + what + " in MY its private key: " + error);
      }
    }
    std::cout << "already in MY: " << what << (linked ? " (now with its private key)" : "") << "\n";
  }
  return kOk;
}

int importPfx(const std::string& path, bool passwordFromStdin) {
  const auto bytes = readFile(path);
  if (!bytes) return failure("cannot read " + path);
  WipedText password;
  if (!readPassword(passwordFromStdin, path, password.text())) {
    return failure("no password read (no terminal? use --password-stdin)");
  }
  auto wide = platform::WideText::fromUtf8(password.text());
  if (!wide) return failure("the password is not UTF-8 text");
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes->size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(bytes->data()))};
  const platform::CertStoreOwner imported(
      PFXImportCertStore(&blob, wide->c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET));
  // Saved at once, since the calls that follow may change the last error.
  const DWORD importError = GetLastError();
  // This UTF-16 copy is outside WipedText and is wiped by hand, ahead of the returns below. The
  // size is in bytes, two per unit.
  OPENSSL_cleanse(wide->data(), wide->size() * sizeof(WCHAR));
  if (!imported) {
    if (importError == ERROR_INVALID_PASSWORD) return failure("wrong password for " + path);
    return failure("cannot import " + path + ": " +
                   platform::SystemMessages::describe(importError));
  }
  // What the import made and no certificate of MY refers to goes when it
  // ends, failed or not: no copy of a key stays that nothing uses.
  const platform::ImportedKeyContainers made(imported.get());
  // Has to come before removeUnreferenced: the links it puts in MY are what marks a new container
  // as in use.
  const int added = addToPersonalStore(imported.get());
  // The removal is the first operand, so it runs even when adding failed. Its own failure is
  // reported just when adding went well; otherwise the earlier message and exit code stand.
  if (!made.removeUnreferenced() && added == kOk) {
    return failure("cannot remove a key container nothing refers to: " + lastErrorText());
  }
  return added;
}

// Expects canonical names, which main provides. A store that cannot be opened ends the listing,
// with the lines of the stores before it already printed.
int list(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const auto store = openStore(name);
    if (!store) return failure("cannot open the store " + name + ": " + lastErrorText());
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store.get(), nullptr); context;
         context = CertEnumCertificatesInStore(store.get(), context)) {
      std::cout << name << " " << thumbprintOf(context) << " " << subjectOf(context);
      if (hasKeyLink(context)) std::cout << " [private key]";
      if (const auto friendly = friendlyNameOf(context)) std::cout << " \"" << *friendly << "\"";
      std::cout << "\n";
    }
  }
  return kOk;
}

// A fingerprint in any usual spelling (blanks or colons between the bytes,
// any letter case) as its 20 bytes.
std::optional<std::vector<BYTE>> fingerprintBytes(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    if (c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Counts digits after the separators are dropped: 20 bytes need 40, so "AB:CD" with 4 is
  // rejected. As the loop let through hex digits alone, stoi below cannot throw.
  if (hex.size() != 40) return std::nullopt;
  std::vector<BYTE> bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

int remove(const std::string& storeName, const std::string& fingerprint) {
  const auto canonical = platform::StoreLocations::canonicalStoreName(storeName);
  const auto bytes = fingerprintBytes(fingerprint);
  // An unknown store or a malformed fingerprint is a wrong call and exits with 2; a well-formed
  // fingerprint that is not in the store exits with 1.
  if (!canonical || !bytes) return usage();
  const auto store = openStore(*canonical);
  if (!store) return failure("cannot open the store " + *canonical + ": " + lastErrorText());
  auto context = findByThumbprint(store.get(), *bytes);
  if (!context) return failure("no certificate " + fingerprint + " in " + *canonical);
  // Built now because the removal frees the context, and the message is printed after it.
  const std::string what = thumbprintOf(context.get()) + " " + subjectOf(context.get());
  // The context is freed by the removal, whatever its outcome.
  if (!CertDeleteCertificateFromStore(context.release())) {
    return failure("cannot remove from " + *canonical + ": " + lastErrorText());
  }
  std::cout << "removed from " << *canonical << ": " << what << "\n";
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  args.erase(args.begin());
  // The argument count is part of the test, so a known command with too few or too many arguments
  // falls through to the usage text at the end.
  if (command == "add" && args.size() == 2) return add(args[0], args[1]);
  if (command == "import-pfx") {
    // The flag may stand before or after FILE; it is taken out so that the path is the one
    // argument left.
    const auto flag = std::find(args.begin(), args.end(), "--password-stdin");
    const bool fromStdin = flag != args.end();
    if (fromStdin) args.erase(flag);
    if (args.size() != 1) return usage();
    return importPfx(args[0], fromStdin);
  }
  if (command == "list" && args.size() <= 1) {
    if (args.empty()) return list({"MY", "AddressBook", "CA", "ROOT"});
    // Accepts the name in any letter case and passes on the canonical form, which openStore relies
    // on.
    const auto canonical = platform::StoreLocations::canonicalStoreName(args[0]);
    if (!canonical) return usage();
    return list({*canonical});
  }
  if (command == "remove" && args.size() == 2) return remove(args[0], args[1]);
  return usage();
}
