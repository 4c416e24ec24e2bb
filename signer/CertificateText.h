// An issued certificate as a request carries it (the member
// "certificatePem"), read the same way by every action that installs one.
#pragma once

#include "signer/Certificate.h"

#include <string>

namespace quori::signer {

// A PEM block (or DER bytes) is read as given; anything else as Base64 of the
// DER with all ASCII white space (blank, tab, line feed, carriage return,
// vertical tab, form feed) removed. The Certificate text constructor's errors.
Certificate readRequestCertificate(const std::string& text);

}  // namespace quori::signer
