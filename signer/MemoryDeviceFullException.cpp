/*
 * Builds the same message as KeyPairGenerationException, whose handlers do not catch this type.
 */
#include "signer/MemoryDeviceFullException.h"

namespace quori::signer {

MemoryDeviceFullException::MemoryDeviceFullException(const std::string& detail)
    : BaseException("Error during key pair generation: " + detail) {}

}  // namespace quori::signer
