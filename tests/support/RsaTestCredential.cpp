/*
 * Makes key and certificate files with a chain of openssl commands and caches their paths by
 * common name. The first command creates the key and certificate as PEM, and the other three
 * convert those, so their order matters. One lock covers lookup and creation.
 */
#include "support/RsaTestCredential.h"

#include "support/TestSupport.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quori::test {

namespace {

// Inside single quotes a quote can't be escaped, so each one closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

void run(const std::string& commandLine) {
  std::string output;
  if (shell(commandLine, &output) != 0) {
    throw std::runtime_error("test credential: `" + commandLine + "` failed: " + output);
  }
}

}  // namespace

const RsaTestCredential& rsaTestCredential(const std::string& commonName) {
  // Kept for the life of the process; the folders go when it exits.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TempDir>> folderOf;
  static std::map<std::string, RsaTestCredential> madeFor;
  auto* folders = &folderOf;
  auto* made = &madeFor;
  // Held while openssl runs, so a second thread asking for the same name waits and then finds the
  // finished entry.
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = made->find(commonName);
  if (found != made->end()) return found->second;

  // If a command throws, nothing is entered in madeFor, and the next call for this name starts
  // again in a new folder that replaces this one.
  auto& folder = (*folders)[commonName];
  folder = std::make_unique<TempDir>();
  RsaTestCredential c;
  c.commonName = commonName;
  c.keyPem = folder->file("key.pem");
  c.keyPkcs8Der = folder->file("key.pk8.der");
  c.publicKeyDer = folder->file("public.der");
  c.certificatePem = folder->file("certificate.pem");
  c.certificateDer = folder->file("certificate.der");
  run("openssl req -x509 -newkey rsa:1024 -nodes -sha256 -days 3650 -subj " + quoted("/CN=" + commonName) +
      " -keyout " + quoted(c.keyPem) + " -out " + quoted(c.certificatePem));
  run("openssl pkcs8 -topk8 -nocrypt -in " + quoted(c.keyPem) + " -outform DER -out " + quoted(c.keyPkcs8Der));
  run("openssl pkey -in " + quoted(c.keyPem) + " -pubout -outform DER -out " + quoted(c.publicKeyDer));
  run("openssl x509 -in " + quoted(c.certificatePem) + " -outform DER -out " + quoted(c.certificateDer));
  // Map entries don't move when others are added, so the returned reference stays valid.
  return made->emplace(commonName, c).first->second;
}

}  // namespace quori::test
