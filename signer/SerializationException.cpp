/*
 * Puts the serialization failure prefix before the detail for BaseException.
 */
#include "signer/SerializationException.h"

namespace quori::signer {

SerializationException::SerializationException(const std::string& detail)
    : BaseException("Error while serializing: " + detail) {}

}  // namespace quori::signer
