// Fills the keystore of $HOME with COUNT entries for the keystore action
// benchmark: COUNT certificates (own serial numbers and names, one shared
// key) issued by a throwaway CA, each added with PASSWORD, the chain not
// required. Writes the keystore decrypted (a plain Java KeyStore for keytool)
// to PLAIN_OUT and prints the keystore password, then one fingerprint a line.
//
//   bench_fill_keystore COUNT PASSWORD PLAIN_OUT
#include "keystore/KeystoreStorage.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/PasswordText.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Being noreturn, it lets callers carry on after a failed check without an else branch.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "bench_fill_keystore: " << what << "\n";
  std::exit(1);
}

// Builds a certificate valid for 365 days from now. With issuer and issuerKey null it is
// self-signed: its own subject becomes the issuer and key signs it. The caller must free the
// result.
X509* newCertificate(long serial, const std::string& commonName, EVP_PKEY* key, X509* issuer,
                     EVP_PKEY* issuerKey) {
  X509* certificate = X509_new();
  // X.509 versions count from zero, so 2 means v3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Must follow the CN entry: in the self-signed case this copies the certificate's own name.
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 24 * 3600);
  X509_set_pubkey(certificate, key);
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256()) <= 0) die("sign");
  return certificate;
}

std::string pemOf(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied before BIO_free.
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string keyPemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given, the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: bench_fill_keystore COUNT PASSWORD PLAIN_OUT");
  // Zero, a negative number or text that is not a number makes the loop add no entries.
  const int count = std::atoi(argv[1]);
  const std::wstring password = quori::signer::widenPassword(argv[2]);
  try {
    // Both keys are generated once, since RSA generation is slow; the second serves every entry.
    EVP_PKEY* caKey = EVP_RSA_gen(2048);
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (caKey == nullptr || key == nullptr) die("key");
    X509* ca = newCertificate(1, "Quori Bench CA", caKey, nullptr, nullptr);
    const std::string keyPem = keyPemOf(key);
    quori::signer::ext::QuorivaneRepository repository;
    std::string fingerprints;
    for (int i = 1; i <= count; ++i) {
      // Serial numbers start at 100001, apart from the CA's 1.
      X509* certificate =
          newCertificate(100000 + i, "TITULAR DE TESTE " + std::to_string(i), key, ca, caKey);
      const quori::signer::Certificate entry(pemOf(certificate));
      // entry was built from the PEM text, so the X509 is no longer needed.
      X509_free(certificate);
      // Each round starts a new archive from the shared key, and the certificate must be installed
      // in it before it is added to the repository.
      quori::signer::ArchiveRepository archive =
          quori::signer::ArchiveRepository::fromKeyText(L"", "", keyPem, L"");
      if (!archive.installCertificate(entry)) die("installCertificate");
      repository.addPrivateKeyEntry(archive, password, false);
      fingerprints += entry.getFingerprint() + "\n";
    }
    quori::signer::ext::KeystoreStorage& storage = quori::signer::ext::KeystoreStorage::instance();
    // Read back only after the loop, when the last entry has been added.
    const std::vector<unsigned char> plain =
        quori::signer::ext::decryptFromFile(storage.keystoreFilePath(), storage.keystoreKey());
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(plain.data()),
              static_cast<std::streamsize>(plain.size()));
    // Flushing here brings out a failed open or a full disk before anything is printed.
    if (!out.flush()) die(argv[3]);
    // The fingerprints follow in the order the entries were added.
    std::cout << storage.keystorePassword() << "\n" << fingerprints;
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
  } catch (const std::exception& e) {
    die(e.what());
  }
  return 0;
}
