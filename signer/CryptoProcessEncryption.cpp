#include "signer/CryptoProcessEncryption.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "OpenSslPtr.h"
#include "signer/Certificate.h"
#include "signer/CryptoLibrary.h"
#include "signer/EncryptionException.h"
#include "signer/StreamAdapters.h"

namespace quori::signer {

namespace {

using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

const char* const kUnknownCipher = "Algoritmo de cifragem desconhecida";
const char* const kNoRecipient = "Impossível adicionar a chave pública para encriptação";

// A smaller RSA key is factored with public means: what it protects is as good as clear.
constexpr int kMinRecipientKeyBits = 2048;

[[noreturn]] void fail(const char* text) {
  ERR_clear_error();
  throw EncryptionException(text);
}

}  // namespace

const EVP_CIPHER* envelopeCipher(const std::string& cipherName) {
  initializeCryptoLibrary();
  if (cipherName.find('\0') != std::string::npos) fail(kUnknownCipher);
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(cipherName.c_str());
  ERR_clear_error();
  if (cipher == nullptr) fail(kUnknownCipher);
  switch (EVP_CIPHER_get_nid(cipher)) {
    case NID_aes_128_cbc:
    case NID_aes_192_cbc:
    case NID_aes_256_cbc:
    case NID_des_ede3_cbc:
      return cipher;
    default:
      fail(kUnknownCipher);
  }
}

void checkEnvelopeRecipient(const Certificate& recipient) {
  // RSA keys only: an EC key would silently give a key-agreement recipient,
  // an RSA-PSS key no key transport at all.
  const EVP_PKEY* key = X509_get0_pubkey(recipient.getX509());
  const bool strongRsa = key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                         EVP_PKEY_get_bits(key) >= kMinRecipientKeyBits;
  ERR_clear_error();
  if (!strongRsa) fail(kNoRecipient);
}

void encryptCmsForCertificate(const Certificate& recipient, std::istream& input,
                              std::ostream& output, const std::string& cipherName) {
  initializeCryptoLibrary();
  // The generator seeds itself from the system; no random-state file is read
  // or written.
  if (RAND_status() != 1) fail("Falha na geração da semente do algoritmo de random");
  const EVP_CIPHER* cipher = envelopeCipher(cipherName);
  checkEnvelopeRecipient(recipient);

  ERR_clear_error();
  const BioPtr in = newStreamAdapter(&input, nullptr);
  if (!in) fail("Impossível gerar estrutura CMS a partir do conteúdo");
  CmsPtr cms(CMS_encrypt(nullptr, in.get(), cipher, CMS_PARTIAL | CMS_BINARY));
  if (!cms) fail("Impossível gerar estrutura CMS a partir do conteúdo");
  // The library keeps its own reference to the certificate and its key.
  if (CMS_add1_recipient_cert(cms.get(), recipient.getX509(), 0) == nullptr) fail(kNoRecipient);
  if (CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) != 1) fail("Impossível encriptar CMS");

  const BioPtr out = newStreamAdapter(nullptr, &output);
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1 || BIO_flush(out.get()) <= 0) {
    fail("Falha ao escreve o CMS para o output stream");
  }
}

}  // namespace quori::signer
