/*
 * Lays a built chain out as the linked structures behind a PCCERT_CHAIN_CONTEXT, from the context
 * through its simple chain to the elements. The pointers lead to this object's own members, so
 * they hold only as long as the object does.
 */
#include "platform/ChainContextObject.h"

#include "platform/CertContextObject.h"

namespace platform {

ChainContextObject::ChainContextObject(const ChainBuilder::Chain& chain) {
  elements_.reserve(chain.elements.size());
  for (const ChainBuilder::Element& element : chain.elements) {
    CERT_CHAIN_ELEMENT out{};
    out.cbSize = sizeof(CERT_CHAIN_ELEMENT);
    out.pCertContext = CertContextObject::create(element.certificate, nullptr);
    out.TrustStatus.dwErrorStatus = element.errorStatus;
    elements_.push_back(out);
  }
  // Addresses are taken once elements_ is complete, because a vector that grows may move its
  // elements and leave earlier pointers dangling.
  for (CERT_CHAIN_ELEMENT& element : elements_) elementPointers_.push_back(&element);

  simpleChain_.cbSize = sizeof(CERT_SIMPLE_CHAIN);
  simpleChain_.TrustStatus.dwErrorStatus = chain.errorStatus;
  simpleChain_.cElement = static_cast<DWORD>(elements_.size());
  simpleChain_.rgpElement = elementPointers_.data();
  simpleChains_[0] = &simpleChain_;

  chainContext_.cbSize = sizeof(CERT_CHAIN_CONTEXT);
  chainContext_.TrustStatus.dwErrorStatus = chain.errorStatus;
  chainContext_.cChain = 1;
  chainContext_.rgpChain = simpleChains_;
}

ChainContextObject::~ChainContextObject() {
  for (const CERT_CHAIN_ELEMENT& element : elements_)
    CertContextObject::release(element.pCertContext);
}

}  // namespace platform
