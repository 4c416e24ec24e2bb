/*
 * Turns a search failure's detail into the full message; without detail only the prefix remains.
 */
#include "signer/CertificateSearchingException.h"

namespace quori::signer {

CertificateSearchingException::CertificateSearchingException(const std::string& detail)
    : BaseException("Error while searching certificates at repository: " + detail) {}

}  // namespace quori::signer
