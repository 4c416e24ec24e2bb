/*
 * Turns the bytes of an archive into key containers and certificate entries, in stages whose order
 * matters. The password is settled first, then the bags are read into memory, and only then are
 * keys written to disk, so a bad archive or password fails before a container exists. From there
 * on MadeContainers undoes the work unless import reaches its end. Certificates come last because
 * they refer to the containers by name. Refusals come back as a code in the result, while failures
 * of the disk or the random source throw.
 */
#include "platform/PfxImporter.h"
#include "Hex.h"

#include "OpenSslProviders.h"
#include "OpenSslPtr.h"
#include "platform/CertStore.h"
#include "platform/CryptoKeys.h"
#include "platform/KeyContainer.h"
#include "platform/RsaKeyOperations.h"
#include "platform/WinError.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace platform {

namespace {

// container stays empty until import has stored the key; the certificates' links are then made
// from it.
struct BagKey {
  quori::SharedPkey key;
  std::optional<std::string> friendlyName;
  std::string container;
};

struct BagCertificate {
  quori::X509Ptr certificate;
  std::optional<std::string> friendlyName;
};

// Keys and certificates are collected apart and matched once both lists are complete, so their
// order in the archive does not matter.
struct Contents {
  std::vector<BagKey> keys;
  std::vector<BagCertificate> certificates;
};

// OpenSSL hands out an allocated copy of the name, which is freed here once the text is taken.
std::optional<std::string> friendlyNameOf(const PKCS12_SAFEBAG* bag) {
  char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
  if (!name) return std::nullopt;
  std::string text = name;
  OPENSSL_free(name);
  return text;
}

// Reads the bags into contents; a failure code or ERROR_SUCCESS.
DWORD readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* pass, Contents& contents) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
      case NID_pkcs8ShroudedKeyBag: {
        // Owns the decrypted form only. The info of a plain key bag is borrowed from the bag and
        // must not be freed here.
        quori::Pkcs8InfoPtr decrypted;
        const PKCS8_PRIV_KEY_INFO* info = nullptr;
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
          info = PKCS12_SAFEBAG_get0_p8inf(bag);
        } else {
          // A length of -1 lets OpenSSL measure the text; the null password goes with length 0.
          decrypted.reset(PKCS12_decrypt_skey(bag, pass, pass ? -1 : 0));
          info = decrypted.get();
        }
        EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
        if (!key) return CRYPT_E_BAD_ENCODE;
        // The key gets its owner before the algorithm is checked, so the refusal below frees it
        // too.
        BagKey bagKey{quori::sharePkey(key), friendlyNameOf(bag), ""};
        if (!RsaKeyOperations::isRsa(key))
          return NTE_BAD_ALGID;  // the provider holds RSA keys only
        contents.keys.push_back(std::move(bagKey));
        break;
      }
      case NID_certBag: {
        // Leaves the switch, not the loop: a certificate of another kind is passed over and the
        // next bag is read.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        quori::X509Ptr certificate(PKCS12_SAFEBAG_get1_cert(bag));
        if (!certificate) return CRYPT_E_BAD_ENCODE;
        contents.certificates.push_back(
            BagCertificate{std::move(certificate), friendlyNameOf(bag)});
        break;
      }
      case NID_safeContentsBag: {
        // Nested bags are added to the same contents, and their first failure ends the outer
        // levels as well.
        const DWORD nested = readBags(PKCS12_SAFEBAG_get0_safes(bag), pass, contents);
        if (nested != ERROR_SUCCESS) return nested;
        break;
      }
      default:
        break;  // CRL and secret bags are not kept
    }
  }
  return ERROR_SUCCESS;
}

// The containers an import made, removed again unless the import succeeds:
// a failed import leaves no copy of a key behind.
class MadeContainers {
 public:
  MadeContainers() = default;
  // Runs on early returns and on exceptions alike. Each removal has its own try, since an
  // exception leaving a destructor would end the process and one failure should not keep the
  // others from being removed.
  ~MadeContainers() {
    for (const KeyContainer& container : made_) {
      try {
        container.destroy();
      } catch (...) {
        // The import's own failure is the one reported.
      }
    }
  }
  MadeContainers(const MadeContainers&) = delete;
  MadeContainers& operator=(const MadeContainers&) = delete;

  void add(const KeyContainer& container) { made_.push_back(container); }
  // The import succeeded: every container stays.
  void keep() { made_.clear(); }

 private:
  std::vector<KeyContainer> made_;
};

// The name comes from 128 random bits, so a clash is very unlikely; import draws again if one
// happens.
std::string newContainerName() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes");
  return "pfx-" + quori::toHex(random, sizeof random);
}

}  // namespace

PfxImporter::Result PfxImporter::import(const std::string& pfx, const std::string& password,
                                        bool exportable, bool machine) {
  quori::OpenSslProviders::loadLegacy();
  Result result;
  const auto* cursor = reinterpret_cast<const unsigned char*>(pfx.data());
  quori::Pkcs12Ptr archive(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx.size())));
  if (!archive) {
    // The error queue belongs to the thread, so entries left here could be taken for the failure
    // of a later OpenSSL call.
    ERR_clear_error();
    result.error = CRYPT_E_BAD_ENCODE;
    return result;
  }

  // The empty password may have been written as an empty text or as none.
  const char* pass = password.c_str();
  const bool macPresent = PKCS12_mac_present(archive.get());
  if (password.empty()) {
    // In the PKCS#12 key derivation null stands for no bytes and "" for a two-byte terminator, so
    // the two give different keys. The form that matches the MAC is kept for decrypting the bags;
    // without a MAC, null is taken.
    if (!macPresent || PKCS12_verify_mac(archive.get(), nullptr, 0)) {
      pass = nullptr;
    } else if (PKCS12_verify_mac(archive.get(), "", 0)) {
      pass = "";
    } else {
      ERR_clear_error();
      result.error = ERROR_INVALID_PASSWORD;
      return result;
    }
  } else if (macPresent && !PKCS12_verify_mac(archive.get(), pass, -1)) {
    ERR_clear_error();
    result.error = ERROR_INVALID_PASSWORD;
    return result;
  }

  Contents contents;
  quori::Pkcs7StackPtr safes(PKCS12_unpack_authsafes(archive.get()));
  if (!safes) {
    ERR_clear_error();
    result.error = CRYPT_E_BAD_ENCODE;
    return result;
  }
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    quori::SafeBagStackPtr bags;
    if (PKCS7_type_is_data(safe)) {
      bags.reset(PKCS12_unpack_p7data(safe));
    } else if (PKCS7_type_is_encrypted(safe)) {
      bags.reset(PKCS12_unpack_p7encdata(safe, pass, pass ? -1 : 0));
    } else {
      // Parts that are neither plain data nor password-encrypted are left out without failing the
      // import.
      continue;
    }
    // Without a MAC, a part that does not decrypt means a wrong password.
    const DWORD error = !bags ? (macPresent ? CRYPT_E_BAD_ENCODE : ERROR_INVALID_PASSWORD)
                              : readBags(bags.get(), pass, contents);
    if (error != ERROR_SUCCESS) {
      ERR_clear_error();
      // Without a MAC, bags that decrypt but hold an unreadable key or certificate also count as a
      // wrong password. Other codes, such as NTE_BAD_ALGID, pass unchanged.
      result.error = (error == CRYPT_E_BAD_ENCODE && !macPresent) ? ERROR_INVALID_PASSWORD : error;
      return result;
    }
  }
  ERR_clear_error();

  // Every key gets a container of its own, like an import on the system.
  MadeContainers made;
  for (BagKey& key : contents.keys) {
    for (;;) {
      KeyContainer container(newContainerName(), machine);
      // False means the name is taken. That container is not added to made, so the clean-up never
      // deletes one that was there before.
      if (!container.create()) continue;
      // Noted before the key is stored, so a refused or throwing storeKey gets its container
      // removed too.
      made.add(container);
      if (!container.storeKey(AT_KEYEXCHANGE, key.key.get(), exportable)) {
        result.error = NTE_FAIL;
        return result;
      }
      key.container = container.name();
      break;
    }
  }

  for (BagCertificate& bagCertificate : contents.certificates) {
    auto entry = CertificateEntry::fromCertificate(bagCertificate.certificate.get());
    if (!entry) {
      result.error = CRYPT_E_BAD_ENCODE;
      return result;
    }
    entry->properties.friendlyName = bagCertificate.friendlyName;
    EVP_PKEY* publicKey = X509_get0_pubkey(bagCertificate.certificate.get());
    for (const BagKey& key : contents.keys) {
      // The first key with the same public key wins. A certificate that matches none, such as an
      // issuer's, is still returned, without a key link.
      if (!RsaKeyOperations::samePublicKey(publicKey, key.key.get())) continue;
      entry->properties.keyProvider =
          KeyProviderInfo{key.container, KeyContainer::kProviderName, PROV_RSA_AES,
                          machine ? CRYPT_MACHINE_KEYSET : 0u, AT_KEYEXCHANGE};
      // The certificate's own name goes first; the key's name only fills a gap.
      if (!entry->properties.friendlyName) entry->properties.friendlyName = key.friendlyName;
      break;
    }
    result.certificates.push_back(std::move(entry));
  }
  ERR_clear_error();
  // Comes after the last step that can fail, because from here on the containers are no longer
  // removed.
  made.keep();
  return result;
}

}  // namespace platform
