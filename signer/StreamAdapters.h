// Two BIO methods that let the crypto library read from and write to the
// program's own streams and byte vectors. A BIO never owns what it is pointed at.
#pragma once

#include "OpenSslPtr.h"
#include "signer/Bytes.h"

#include <istream>
#include <ostream>

namespace quori::signer {

// Control codes, sent as BIO_ctrl(bio, code, 0, pointer).
constexpr int kStreamAdapterSetInput = 1001;   // std::istream*
constexpr int kStreamAdapterSetOutput = 1002;  // std::ostream*
constexpr int kVectorAdapterSetVector = 1003;  // Bytes*

// "std_stream_adapter": reads from an input stream, writes to an output stream.
const BIO_METHOD* stdStreamAdapterMethod();
// "std_vector_stream_adapter": appends what is written to a byte vector, and
// reads the vector from its start onwards.
const BIO_METHOD* stdVectorStreamAdapterMethod();

// A new BIO of each kind, already pointed at its stream(s) or vector (either
// stream may be null). Null when the BIO cannot be allocated.
BioPtr newStreamAdapter(std::istream* input, std::ostream* output);
BioPtr newVectorAdapter(Bytes* vector);

}  // namespace quori::signer
