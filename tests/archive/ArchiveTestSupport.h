// Helpers of the archive tests: the test PKI's files as objects, and openssl
// as the oracle for what the archive reads and writes.
#pragma once

#include "signer/ArchiveRepository.h"
#include "signer/Bytes.h"
#include "signer/Certificate.h"

#include "support/ShellOracle.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace archive_test {

using quori::signer::Bytes;
using quori::signer::Certificate;

const std::wstring& pkiPassword();

using quori::test::shellWord;

Bytes toBytes(const std::string& text);
std::string toText(const Bytes& bytes);

Certificate pkiCertificate(const std::string& name);

// A PKCS#12 file of the test PKI, opened with its password.
quori::signer::ArchiveRepository openPkcs12(const std::string& path, const std::wstring& password);

// Fingerprints of the certificates an enumeration with the mask visits, in order.
std::vector<std::string> visited(quori::signer::Repository& repository, unsigned mask);

// Runs a command line; fails the test (with its output) when it does not end with status 0.
std::string runOk(const std::string& commandLine);

// The public key of a key or certificate file as openssl writes it (PEM).
std::string opensslPublicKeyOfPrivate(const std::string& keyFile, const std::string& passArgument);
std::string opensslPublicKeyOfCertificate(const std::string& certificateFile);

// A public key PEM made from the parts (for comparisons with openssl's output).
std::string publicKeyPem(const quori::signer::RsaPublicKeyParts& parts);

}  // namespace archive_test
