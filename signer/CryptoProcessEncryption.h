// CMS EnvelopedData (RFC 5652) for one recipient certificate: the content is
// encrypted with a random key of the named content cipher, and that key with
// the certificate's RSA key (PKCS#1 v1.5, recipient identified by issuer and
// serial number).
//
// Failures throw EncryptionException ("Error at encrypting: " + detail).
#pragma once

#include <openssl/evp.h>

#include <istream>
#include <ostream>
#include <string>

namespace quori::signer {

class Certificate;

// The content cipher of a name: "aes-128-cbc", "aes-192-cbc", "aes-256-cbc"
// or "des-ede3-cbc", in any spelling the library resolves ("AES128", "des3").
// Any other cipher throws "Algoritmo de cifragem desconhecida": other modes
// would change the message's type (GCM) or leave it without IV (ECB), and
// the remaining ciphers are not available.
const EVP_CIPHER* envelopeCipher(const std::string& cipherName);

// Checks that the certificate can receive an envelope: its key must be an RSA
// key (rsaEncryption) of at least 2048 bits; otherwise throws "Impossível
// adicionar a chave pública para encriptação".
void checkEnvelopeRecipient(const Certificate& recipient);

// Reads input to its end, encrypts it byte for byte for the recipient with the
// named cipher, and writes the DER of the ContentInfo to output. Nothing is
// written unless the message was made; a failed write may leave part of it.
// Texts: "Falha na geração da semente do algoritmo de random" (random
// generator not seeded), "Algoritmo de cifragem desconhecida", "Impossível
// gerar estrutura CMS a partir do conteúdo", "Impossível adicionar a chave
// pública para encriptação", "Impossível encriptar CMS", "Falha ao escreve o
// CMS para o output stream".
void encryptCmsForCertificate(const Certificate& recipient, std::istream& input,
                              std::ostream& output, const std::string& cipherName);

}  // namespace quori::signer
