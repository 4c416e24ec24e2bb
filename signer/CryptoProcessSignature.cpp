/*
 * Builds a CMS SignedData whose signature is made elsewhere. The public calls differ in where the
 * content comes from, whether it is embedded and how the DER is handed back; all end in
 * buildSignedData. That starts a partial message, adds the signer, settles the content, adds the
 * signed attributes and only then passes their encoding to the repository. The order is binding:
 * an attribute added or changed after that call would not match the signature.
 */
#include "signer/CryptoProcessSignature.h"

#include "OpenSslPtr.h"
#include "signer/Certificate.h"
#include "signer/CryptoLibrary.h"
#include "signer/Repository.h"
#include "signer/SignatureException.h"

#include <openssl/asn1t.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>

namespace quori::signer {

namespace {

using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using Asn1TimePtr = OpenSslPtr<ASN1_TIME, ASN1_TIME_free>;

// Frees the stack alone. Freeing its elements too would destroy attributes the SignerInfo still
// owns.
inline void freeAttributeView(STACK_OF(X509_ATTRIBUTE) * view) { sk_X509_ATTRIBUTE_free(view); }
// A stack that only points at attributes owned elsewhere.
using AttributeViewPtr = OpenSslPtr<STACK_OF(X509_ATTRIBUTE), freeAttributeView>;

// The signed attributes as the signature covers them: a universal SET OF
// (tag 0x31), its elements in DER order, not the [0] form kept in the
// SignerInfo.
ASN1_ITEM_TEMPLATE(QuoriSignedAttributes) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_ORDER, 0,
                                                                  SignedAttributes, X509_ATTRIBUTE)
    ASN1_ITEM_TEMPLATE_END(QuoriSignedAttributes)

        const char* const kNoCms = "CMS: Erro ao criar CMS_sign";
// Shared by three failures: a certificate without a usable public key, a signer the library
// refuses, and a signature algorithm that cannot be set.
const char* const kNoSignerInfo = "CMS: Erro ao criar/adicionar - stack de CMS_SignerInfo";
const char* const kBadDigestName = "CMS: DigestName inválido";
const char* const kBadDigestLength = "CMS: Tamanho do hash não corresponde ao DigestName";
const char* const kNoContent = "CMS: Erro ao obter referência a conteúdo CMS";
const char* const kNoContentType = "CMS: Erro ao setar contentType";
const char* const kNoMessageDigest = "CMS: Erro ao atribuir ao CMS o hash";
const char* const kNoSigningTime = "CMS: Erro ao criar timestamp";
const char* const kNoSignedAttributes = "CMS: Não foi possível obter signedAttrs";
const char* const kNoSignature = "CMS: Erro ao setar a assinatura";
const char* const kNotWritten = "CMS: Erro ao gravar a assinatura";
const char* const kBadMode = "cmsSignatureMode está com valor inválido";

// Empties OpenSSL's per-thread error queue first, so that a later call does not find entries left
// by this failure.
[[noreturn]] void fail(const char* detail) {
  ERR_clear_error();
  throw SignatureException(detail);
}

// Gathers borrowed pointers to the SignerInfo's attributes and encodes them through the template
// above, which sorts them; the order in which they were added therefore does not affect the signed
// bytes.
Bytes encodeSignedAttributes(CMS_SignerInfo* signerInfo) {
  AttributeViewPtr view(sk_X509_ATTRIBUTE_new_null());
  if (!view) fail(kNoSignedAttributes);
  const int count = CMS_signed_get_attr_count(signerInfo);
  for (int i = 0; i < count; ++i) {
    if (sk_X509_ATTRIBUTE_push(view.get(), CMS_signed_get_attr(signerInfo, i)) <= 0) {
      fail(kNoSignedAttributes);
    }
  }
  // A null pointer makes the encoder allocate the buffer itself.
  unsigned char* der = nullptr;
  const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(view.get()), &der,
                                   ASN1_ITEM_rptr(QuoriSignedAttributes));
  // Takes ownership before the check, so the buffer is released on the throw as well as after the
  // copy.
  OpenSslBytesPtr owner(der);
  if (length <= 0 || der == nullptr) fail(kNoSignedAttributes);
  return Bytes(der, der + length);
}

// Builds the whole message and returns its DER. givenDigest, when not null,
// is the messageDigest; otherwise the content is digested.
Bytes buildSignedData(Repository& repository, const Certificate& certificate,
                      const std::string& hashName, const Bytes& content, bool attached,
                      const Bytes* givenDigest) {
  initializeCryptoLibrary();
  ERR_clear_error();

  // CMS_PARTIAL leaves the message open for the steps below; CMS_BINARY keeps the library from
  // translating line ends as for MIME text.
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  if (!cms) fail(kNoCms);

  const EVP_MD* md = EVP_get_digestbyname(hashName.c_str());
  if (md == nullptr) fail(kBadDigestName);
  // A ready-made digest must fit the named algorithm: with SHA-256 it has 32 bytes, so a 20-byte
  // value stops here instead of becoming a messageDigest no verifier could match.
  if (givenDigest != nullptr &&
      givenDigest->size() != static_cast<std::size_t>(EVP_MD_get_size(md))) {
    fail(kBadDigestLength);
  }

  // One SignerInfo by issuer and serial number, the digest added to the
  // digestAlgorithms, the certificate to the certificates. The certificate's
  // public key only stands in for the private key, which never leaves the
  // repository.
  X509* signer = certificate.getX509();
  EVP_PKEY* publicKey = X509_get0_pubkey(signer);
  // CMS_PARTIAL keeps the library from trying to sign with the public key; CMS_NOSMIMECAP leaves
  // out the capabilities attribute, which would otherwise join the signed ones.
  CMS_SignerInfo* signerInfo = publicKey == nullptr
                                   ? nullptr
                                   : CMS_add1_signer(cms.get(), signer, publicKey, md,
                                                     CMS_PARTIAL | CMS_NOSMIMECAP | CMS_BINARY);
  if (signerInfo == nullptr) fail(kNoSignerInfo);

  // The pointer obtained leads into the SignerInfo itself, so setting it replaces the algorithm
  // the library chose. The digest is still named in the SignerInfo's own digest field.
  X509_ALGOR* signatureAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, nullptr, &signatureAlgorithm);
  if (signatureAlgorithm == nullptr ||
      X509_ALGOR_set0(signatureAlgorithm, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr) !=
          1) {
    fail(kNoSignerInfo);
  }

  ASN1_OCTET_STRING** eContent = CMS_get0_content(cms.get());
  if (eContent == nullptr) fail(kNoContent);
  // A null field is omitted from the encoding, whereas an empty string would be encoded as
  // embedded content of length zero.
  if (!attached) {
    ASN1_OCTET_STRING_free(*eContent);
    *eContent = nullptr;
  } else if (*eContent == nullptr || ((*eContent)->flags & ASN1_STRING_FLAG_CONT) != 0) {
    // The library takes the length as an int; the check keeps the cast below from changing it.
    if (content.size() > static_cast<std::size_t>(INT_MAX)) fail(kNoContent);
    if (*eContent == nullptr) *eContent = ASN1_OCTET_STRING_new();
    if (*eContent == nullptr ||
        ASN1_STRING_set(*eContent, content.data(), static_cast<int>(content.size())) != 1) {
      fail(kNoContent);
    }
    (*eContent)->flags &= ~ASN1_STRING_FLAG_CONT;
  }

  // Length -1 says that the data is a finished ASN.1 value, as for the signing time; the
  // messageDigest below passes raw bytes with their real length.
  if (CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                  OBJ_nid2obj(NID_pkcs7_data), -1) <= 0) {
    fail(kNoContentType);
  }
  // Content is digested even when detached, since this attribute is then the message's only tie to
  // it.
  const Bytes digest = givenDigest != nullptr
                           ? *givenDigest
                           : computeDigest(content.data(), content.size(), hashName);
  if (CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                  digest.data(), static_cast<int>(digest.size())) <= 0) {
    fail(kNoMessageDigest);
  }
  // UTCTime for 1950 to 2049, GeneralizedTime otherwise.
  Asn1TimePtr now(X509_gmtime_adj(nullptr, 0));
  if (!now) fail(kNoSigningTime);
  if (CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_signingTime, ASN1_STRING_type(now.get()),
                                  now.get(), -1) <= 0) {
    fail(kNoSigningTime);
  }

  // The repository gets the encoded attributes, not their digest, along with the hash name. From
  // here on the attributes must stay as they are.
  const Bytes signature =
      repository.sign(encodeSignedAttributes(signerInfo), certificate, hashName);
  if (signature.empty() || signature.size() > static_cast<std::size_t>(INT_MAX)) fail(kNoSignature);
  if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(signerInfo), signature.data(),
                      static_cast<int>(signature.size())) != 1) {
    fail(kNoSignature);
  }

  // Encoded straight into a buffer of its final size: the content may be large.
  const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
  if (length <= 0) fail(kNotWritten);
  Bytes der(static_cast<std::size_t>(length));
  // The encoder advances the pointer it is given, so it gets a copy of the buffer's start.
  unsigned char* cursor = der.data();
  if (i2d_CMS_ContentInfo(cms.get(), &cursor) != length) fail(kNotWritten);
  return der;
}

// The last, short read sets the stream's fail state but still delivers bytes, hence the gcount
// test: 70000 bytes arrive as 65536 and then 4464, and the next read, with none, ends the loop.
Bytes readAll(std::istream& input) {
  Bytes data;
  char block[65536];
  while (input.read(block, sizeof block) || input.gcount() > 0) {
    data.insert(data.end(), block, block + input.gcount());
  }
  if (input.bad()) fail("CMS: Erro ao ler o conteúdo");
  return data;
}

// der added at the end of output, moved rather than copied when output is
// empty (an attached signature holds its content).
void appendDer(Bytes der, Bytes& output) {
  if (output.empty()) {
    output = std::move(der);
  } else {
    output.insert(output.end(), der.begin(), der.end());
  }
}

// Called before any input is read, so a wrong mode leaves the stream untouched.
void checkMode(int mode) {
  if (mode != 0 && mode != 1) throw SignatureException(kBadMode);
}

}  // namespace

void signCmsBuffer(Repository& repository, const Certificate& certificate,
                   const std::string& hashName, const Bytes& data, Bytes& output,
                   bool dataIsContent) {
  // In the digest case the content argument is empty and goes unused: the message is detached and
  // data itself becomes the messageDigest.
  Bytes der = dataIsContent
                  ? buildSignedData(repository, certificate, hashName, data, false, nullptr)
                  : buildSignedData(repository, certificate, hashName, Bytes(), false, &data);
  appendDer(std::move(der), output);
}

void signCmsStream(Repository& repository, const Certificate& certificate,
                   const std::string& hashName, int mode, std::istream& input,
                   std::ostream& output) {
  checkMode(mode);
  const Bytes content = readAll(input);
  // Mode 0 becomes attached = true. The DER is complete before the first byte is written.
  const Bytes der = buildSignedData(repository, certificate, hashName, content, mode == 0, nullptr);
  output.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  if (!output) fail(kNotWritten);
}

void signCmsContent(Repository& repository, const Certificate& certificate,
                    const std::string& hashName, int mode, const Bytes& content, Bytes& output) {
  checkMode(mode);
  appendDer(buildSignedData(repository, certificate, hashName, content, mode == 0, nullptr),
            output);
}

}  // namespace quori::signer
