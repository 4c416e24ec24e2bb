// CMS SignedData (RFC 5652) with one signer whose private key stays inside a
// repository: the DER of the signed attributes goes to Repository::sign and
// what it returns becomes the signature.
//
// The message: version 1; one digest algorithm; eContentType id-data with the
// content embedded (attached) or left out (detached); the signer's
// certificate and nothing else; one SignerInfo identified by issuer and
// serial number, with the signed attributes contentType, messageDigest and
// signingTime, and rsaEncryption (NULL parameters) as signature algorithm.
//
// Failures throw SignatureException ("Error at signing: " + detail); those of
// the repository keep their own type and text. Nothing is written to the
// output unless the whole message was made.
#pragma once

#include "signer/Bytes.h"

#include <istream>
#include <ostream>
#include <string>

namespace quori::signer {

class Certificate;
class Repository;

// A detached signature of data, appended to output. With dataIsContent the
// messageDigest is the digest of data; otherwise data is that digest and must
// have the length the named digest gives.
void signCmsBuffer(Repository& repository, const Certificate& certificate,
                   const std::string& hashName, const Bytes& data, Bytes& output,
                   bool dataIsContent);

// Signs everything the input holds (read whole into memory): mode 0 embeds it
// (attached), mode 1 leaves it out (detached). The DER goes to output.
void signCmsStream(Repository& repository, const Certificate& certificate,
                   const std::string& hashName, int mode, std::istream& input,
                   std::ostream& output);

// signCmsStream over content already in memory; the DER is appended to output.
void signCmsContent(Repository& repository, const Certificate& certificate,
                    const std::string& hashName, int mode, const Bytes& content, Bytes& output);

}  // namespace quori::signer
