// Writes COUNT end-entity certificates, issued by the given CA, to one PEM
// file: the personal store of the listing benchmark. All share one public key
// (the listing never reads keys); each has its own serial number and name.
//
//   bench_make_certificates COUNT CA.pem CA.key OUT.pem
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_make_certificates: %s\n", what);
  std::exit(1);
}

// Fits OpenSSL's PEM_read functions, which share this signature, so one helper loads both
// certificate and key. With no callback given, OpenSSL asks on the terminal for the passphrase of
// an encrypted key. The caller owns the result.
template <typename T>
T* read(const char* path, T* (*reader)(FILE*, T**, pem_password_cb*, void*)) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) die(path);
  T* object = reader(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (object == nullptr) die(path);
  return object;
}

// value uses OpenSSL's configuration syntax, where a leading "critical," marks the extension as
// critical.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // Gives the extension code the issuer and subject, for values that are derived from them.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  // X509_add_ext stores a copy, so the extension is still freed here; -1 appends it after those
  // already present.
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) die(OBJ_nid2sn(nid));
  X509_EXTENSION_free(extension);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: bench_make_certificates COUNT CA.pem CA.key OUT.pem");
  const int count = std::atoi(argv[1]);
  X509* ca = read<X509>(argv[2], PEM_read_X509);
  EVP_PKEY* caKey = read<EVP_PKEY>(argv[3], PEM_read_PrivateKey);
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) die("key");
  FILE* out = std::fopen(argv[4], "w");
  if (out == nullptr) die(argv[4]);
  for (int i = 1; i <= count; ++i) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 100000 + i);
    X509_set_issuer_name(certificate, X509_get_subject_name(ca));
    X509_NAME* name = X509_get_subject_name(certificate);
    // For i = 7 the name is "TITULAR DE TESTE 7:10000000007"; the LL suffix is there because the
    // number does not fit in 32 bits.
    const std::string commonName =
        "TITULAR DE TESTE " + std::to_string(i) + ":" + std::to_string(10000000000LL + i);
    // The first -1 has the length taken from the terminated string, the second appends, so the
    // subject reads C, O, CN in call order.
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("ICP-Brasil"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    // The offset is in seconds from now, here 365 days.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 24 * 3600);
    X509_set_pubkey(certificate, key);
    addExtension(certificate, ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, ca, NID_key_usage,
                 "critical,digitalSignature,nonRepudiation,keyEncipherment");
    addExtension(certificate, ca, NID_ext_key_usage, "clientAuth,emailProtection");
    CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
    POLICYINFO* policy = POLICYINFO_new();
    // POLICYINFO_new already put an object in this field; it is released before being replaced.
    ASN1_OBJECT_free(policy->policyid);
    // The 1 accepts dotted numbers only, not object names.
    policy->policyid = OBJ_txt2obj("2.16.76.1.2.1.1", 1);
    // The stack now owns policy, so freeing policies below frees both.
    sk_POLICYINFO_push(policies, policy);
    // Stores the DER encoding of the list, which leaves the list itself to be freed here. The
    // default mode fails if the extension is already present.
    if (X509_add1_ext_i2d(certificate, NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT) !=
        1)
      die("policies");
    CERTIFICATEPOLICIES_free(policies);
    const std::string email = "email:titular" + std::to_string(i) + "@example.com";
    addExtension(certificate, ca, NID_subject_alt_name, email.c_str());
    // Has to follow the last extension, since a later change would not be covered by the
    // signature.
    if (X509_sign(certificate, caKey, EVP_sha256()) <= 0) die("sign");
    // Each round appends another PEM block to the same open file.
    PEM_write_X509(out, certificate);
    X509_free(certificate);
  }
  std::fclose(out);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  X509_free(ca);
  return 0;
}
