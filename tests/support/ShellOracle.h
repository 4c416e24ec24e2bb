// Outside programs (the openssl command above all) as test oracles, run
// through the shell.
#pragma once

#include <string>

namespace quori::test {

// The text as one shell word.
std::string shellWord(const std::string& text);

// Standard output and error of a shell command line; throws
// std::runtime_error, with the command and its output, when it fails.
std::string oracle(const std::string& commandLine);

// Checks with `openssl pkeyutl -verify -rawin` that signature is a PKCS#1
// v1.5 signature over data with the digest ("SHA256", "sha1" ...) by the key
// that keyArguments name: "-certin -inkey CERT.pem", "-pubin -inkey KEY.pem",
// "-pubin -keyform DER -inkey KEY.der". A refusal fails the test with
// openssl's words.
void expectOpensslVerifies(const std::string& keyArguments, const std::string& digest,
                           const std::string& data, const std::string& signature);

}  // namespace quori::test
