/*
 * Builds a certificate's chain by loading the user's stores into OpenSSL, running one verification
 * and turning its result into elements with trust bits. The callback never stops the verification;
 * it collects failures by depth in a map that build() owns and afterwards matches with the
 * certificates of the built chain. Failures therefore come back as status bits, and an empty
 * result means that the work itself could not be done. The only state shared between calls is the
 * clock that setClock() fixes and now() reads.
 */
#include "platform/ChainBuilder.h"

#include "OpenSslPtr.h"
#include "platform/CertStore.h"
#include "platform/StoreFolder.h"
#include "platform/StoreLocations.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdlib>
#include <map>

namespace platform {

namespace {

std::atomic<bool> clockFixed{false};
std::atomic<std::time_t> fixedTime{0};

using DepthErrors = std::map<int, DWORD>;

// Records every failure by depth and lets the verification go on, so the
// chain is built as far as it goes and all failures are known.
int recordFailure(int ok, X509_STORE_CTX* context) {
  if (!ok) {
    // Bits are combined because one certificate can fail more than once: an expired, untrusted
    // root at depth 2 ends up with both the time and the root bit there.
    auto* errors = static_cast<DepthErrors*>(X509_STORE_CTX_get_app_data(context));
    (*errors)[X509_STORE_CTX_get_error_depth(context)] |=
        ChainBuilder::trustErrorFor(X509_STORE_CTX_get_error(context));
  }
  return 1;
}

std::string systemRootsFolder() {
  const char* fromEnvironment = std::getenv(X509_get_default_cert_dir_env());
  return fromEnvironment ? fromEnvironment : X509_get_default_cert_dir();
}

std::vector<std::shared_ptr<CertificateEntry>> storeCertificates(const char* name) {
  return StoreFolder(StoreLocations::storeFolder(name)).load();
}

// The candidates that may stand in the chain above the leaf: those named as
// the issuer of the leaf or of another such candidate. Issuers are only ever
// found by name, so the others cannot change the chain, and their keys need
// not be read.
std::vector<std::shared_ptr<CertificateEntry>> possibleIssuers(
    const CertificateEntry& leaf,
    const std::vector<std::shared_ptr<CertificateEntry>>& candidates) {
  // Works outwards from the leaf. If A issued the leaf, R issued A, and the candidates are A, B
  // and R, the name A keeps A and asks for R, R keeps itself and asks for R again, and that last
  // search adds nothing; B is dropped.
  std::vector<bool> keep(candidates.size(), false);
  std::vector<const X509_NAME*> wanted{X509_get_issuer_name(leaf.fields())};
  while (!wanted.empty()) {
    const X509_NAME* name = wanted.back();
    wanted.pop_back();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // Skipping those already kept makes the search end, even for self-signed certificates or two
      // that name each other as issuer. Different candidates with the same subject are all kept,
      // and OpenSSL chooses between them.
      if (keep[i] || X509_NAME_cmp(X509_get_subject_name(candidates[i]->fields()), name) != 0)
        continue;
      keep[i] = true;
      wanted.push_back(X509_get_issuer_name(candidates[i]->fields()));
    }
  }
  std::vector<std::shared_ptr<CertificateEntry>> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (keep[i]) kept.push_back(candidates[i]);
  }
  return kept;
}

}  // namespace

// Several OpenSSL codes share one bit, so a certificate that has expired and one not yet valid
// look the same to the caller. Codes not listed fall to the default, so an unfamiliar failure is
// still reported as one.
DWORD ChainBuilder::trustErrorFor(int verifyError) {
  switch (verifyError) {
    case X509_V_OK:
      return CERT_TRUST_NO_ERROR;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_TRUST_INVALID_EXTENSION;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
      return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    default:
      // Bad signatures, and any other refusal: the certificate cannot be relied on.
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
  }
}

std::time_t ChainBuilder::now() { return clockFixed ? fixedTime.load() : std::time(nullptr); }

// An empty value hands now() back to the system clock.
void ChainBuilder::setClock(std::optional<std::time_t> fixedNow) {
  fixedTime = fixedNow.value_or(0);
  clockFixed = fixedNow.has_value();
}

std::optional<ChainBuilder::Chain> ChainBuilder::build(
    const std::shared_ptr<CertificateEntry>& leaf,
    const std::vector<std::shared_ptr<CertificateEntry>>& extra, std::time_t at,
    const std::string& extraStore) {
  quori::X509StorePtr anchors(X509_STORE_new());
  quori::X509StackPtr issuers(sk_X509_new_null());
  quori::X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!anchors || !issuers || !context) return std::nullopt;

  // The anchor store takes its own reference to each root, so the loaded entries may go when the
  // loop ends.
  for (const auto& root : storeCertificates("ROOT"))
    X509_STORE_add_cert(anchors.get(), root->certificate());
  // The lookup belongs to the anchor store and searches the folder by name when an issuer is
  // wanted. If it cannot be added, the build goes on with the ROOT certificates alone.
  if (X509_LOOKUP* lookup = X509_STORE_add_lookup(anchors.get(), X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(lookup, systemRootsFolder().c_str(), X509_FILETYPE_PEM);
  }
  std::vector<std::shared_ptr<CertificateEntry>> candidates;
  for (const char* store : {"CA", "MY"}) {
    // With extraStore "MY" only "CA" is read here, and the MY certificates arrive through extra;
    // with an empty extraStore both are read.
    if (extraStore == store) continue;
    for (auto& entry : storeCertificates(store)) candidates.push_back(std::move(entry));
  }
  candidates.insert(candidates.end(), extra.begin(), extra.end());
  for (const auto& candidate : possibleIssuers(*leaf, candidates)) {
    // The stack needs a reference of its own for each certificate, besides the one the entry
    // holds. When the push fails the stack has not taken it, so it is given back here.
    if (X509_up_ref(candidate->certificate()) != 1) return std::nullopt;
    if (!sk_X509_push(issuers.get(), candidate->certificate())) {
      X509_free(candidate->certificate());
      return std::nullopt;
    }
  }

  // The callback writes to this map through the context, so it must outlive the call to
  // X509_verify_cert.
  DepthErrors errors;
  if (!X509_STORE_CTX_init(context.get(), anchors.get(), leaf->certificate(), issuers.get())) {
    ERR_clear_error();
    return std::nullopt;
  }
  // The map, callback and parameters are set after X509_STORE_CTX_init, which would reset them.
  X509_STORE_CTX_set_app_data(context.get(), &errors);
  X509_STORE_CTX_set_verify_cb(context.get(), recordFailure);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_time(param, at);
  // Every certificate of ROOT is an anchor, self-signed or not.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // Failed certificates are already in errors, so only a negative result, a verification that
  // could not run, ends the build.
  const int verified = X509_verify_cert(context.get());
  ERR_clear_error();
  if (verified < 0) return std::nullopt;

  Chain chain;
  // The context still owns this chain, so its certificates are used only while the context lives.
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
  const int count = built ? sk_X509_num(built) : 0;
  for (int depth = 0; depth < count; ++depth) {
    X509* certificate = sk_X509_value(built, depth);
    // The leaf keeps the caller's entry and with it its properties; the issuers become new entries
    // without any.
    const auto entry = depth == 0 ? leaf : CertificateEntry::fromCertificate(certificate);
    if (!entry) return std::nullopt;
    const auto found = errors.find(depth);
    Element element{entry, found == errors.end() ? 0u : found->second};
    chain.errorStatus |= element.errorStatus;
    chain.elements.push_back(std::move(element));
  }
  // With no chain built, the leaf still appears as the only element. The loop below then adds its
  // bits to the chain, since depth 0 is not less than count 0.
  if (count == 0) chain.elements.push_back(Element{leaf, errors[0]});
  // Failures found past the built chain still count for the chain.
  for (const auto& [depth, bits] : errors) {
    // With two elements and failures at depths 0 and 2, the first is already counted through its
    // element and only the second is added here.
    if (depth >= count) chain.errorStatus |= bits;
  }
  return chain;
}

}  // namespace platform
