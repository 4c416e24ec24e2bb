/*
 * Runs the two command-line tools the store tests are compared with, quori-certstore and openssl,
 * inside folders that belong to one test. The fixture's constructor points HOME and SSL_CERT_DIR
 * at those folders, and certstore hands the same two to its child process, so the repository under
 * test and the tool work on the same stores. Seeding, importing and listing all pass through
 * certstore, and the listing helpers parse the lines it prints. Input for openssl is first written
 * to the work folder under fixed names, so a later call replaces the files of an earlier one.
 */
#include "SystemTestSupport.h"

#include "SignerTestSupport.h"
#include "support/TestPki.h"

#include "OpenSslPtr.h"

#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace system_test {

namespace {

// The names pkiNameOf can give back. A certificate added to the test PKI shows up as "?" until its
// name is listed here.
const char* const kPkiNames[] = {"root",    "intermediate", "issuing",           "person",
                                 "company", "expired",      "plain-self-signed", "self-signed-ee",
                                 "no-cn",   "policy-none"};

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The fingerprint as quori-certstore lists it: hexadecimal without blanks.
std::string compactFingerprint(const Certificate& certificate) {
  std::string compact = certificate.getFingerprint();
  compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
  return compact;
}

}  // namespace

Certificate pki(const std::string& name) { return quori::test::pkiCertificate(name); }

std::string pkiNameOf(const Certificate& certificate) {
  // Built once, on the first call, because it loads each listed certificate; later calls only
  // search the map.
  static const std::map<std::string, std::string> byFingerprint = [] {
    std::map<std::string, std::string> names;
    for (const char* name : kPkiNames) names[pki(name).getFingerprint()] = name;
    return names;
  }();
  const auto found = byFingerprint.find(certificate.getFingerprint());
  return found == byFingerprint.end() ? "?" : found->second;
}

std::vector<std::string> pkiNamesOf(const std::vector<Certificate>& certificates) {
  std::vector<std::string> names;
  for (const Certificate& certificate : certificates) names.push_back(pkiNameOf(certificate));
  return names;
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

SystemStoreTest::SystemStoreTest() {
  // Set in the constructor so that it is in force before the members of derived fixtures, such as
  // a repository, are built and before their SetUp seeds the stores.
  environment_.set("HOME", home_.path());
  // Chains end at the test roots only, whatever the machine trusts.
  environment_.set("SSL_CERT_DIR", systemRoots_.path());
}

std::string SystemStoreTest::certstore(const std::vector<std::string>& args,
                                       const std::string& input) {
  std::vector<std::string> argv{quori::test::binDir() + "/quori-certstore"};
  argv.insert(argv.end(), args.begin(), args.end());
  quori::test::RunOptions options;
  options.input = input;
  options.env = {{"HOME", home_.path()}, {"SSL_CERT_DIR", systemRoots_.path()}};
  const auto result = quori::test::runProgram(argv[0], argv, options);
  // A failing tool marks the test as failed but does not stop it; the caller still gets whatever
  // was printed.
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result.out;
}

void SystemStoreTest::seed(const std::string& store, const std::vector<std::string>& names) {
  // Runs the tool once per name, so a failure message belongs to a single certificate.
  for (const std::string& name : names) certstore({"add", store, quori::test::pki::pem(name)});
}

void SystemStoreTest::importPkcs12(const std::string& name) {
  // The password goes through standard input, ended by a line break, and so stays out of the
  // argument list.
  certstore({"import-pfx", "--password-stdin", quori::test::pki::pkcs12(name)},
            quori::test::pki::kPassword + "\n");
}

std::set<std::string> SystemStoreTest::storeContents() {
  std::set<std::string> contents;
  std::istringstream lines(certstore({"list"}));
  std::string store, fingerprint, rest;
  // The first two words of a line are the store and the fingerprint. getline then drops the rest,
  // so blanks in a friendly name cannot be taken for the next entry.
  while (lines >> store >> fingerprint && std::getline(lines, rest))
    contents.insert(store + " " + fingerprint);
  return contents;
}

std::string SystemStoreTest::friendlyName(const std::string& store,
                                          const Certificate& certificate) {
  std::istringstream lines(certstore({"list", store}));
  // The closing blank makes the fingerprint match as a whole word.
  const std::string prefix = store + " " + compactFingerprint(certificate) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    if (line.empty() || line.back() != '"') return "";
    // The search starts before the closing quote and runs backwards to the opening one. For a line
    // ending in "Ana" with its quotes, size - open - 2 is 3, which leaves just Ana. A name that
    // itself holds a quote would be cut at that quote.
    const auto open = line.rfind('"', line.size() - 2);
    return line.substr(open + 1, line.size() - open - 2);
  }
  // A certificate missing from the store fails the test, so the empty text returned here is not
  // mistaken for a certificate without a name.
  ADD_FAILURE() << "not in " << store << ": " << pkiNameOf(certificate);
  return "";
}

bool SystemStoreTest::listedWithKey(const std::string& store, const Certificate& certificate) {
  std::istringstream lines(certstore({"list", store}));
  const std::string prefix = store + " " + compactFingerprint(certificate) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return line.find(" [private key]") != std::string::npos;
  }
  return false;
}

std::string SystemStoreTest::writeWork(const std::string& name, const Bytes& bytes) const {
  quori::test::writeFile(file(name), toString(bytes));
  return file(name);
}

bool SystemStoreTest::opensslVerifies(const std::string& publicKeyPem, const Bytes& data,
                                      const std::string& digest, const Bytes& signature) {
  using quori::test::shellWord;
  const std::string input = writeWork("signed-data", data);
  const std::string sig = writeWork("signature", signature);
  std::string command;
  // Without a digest name the data goes to pkeyutl as it is. Otherwise openssl hashes it to a file
  // first, and the digest option makes pkeyutl expect the PKCS#1 wrapping that names the
  // algorithm.
  if (digest.empty()) {
    command = "openssl pkeyutl -verify -pubin -inkey " + shellWord(publicKeyPem) + " -in " +
              shellWord(input) + " -sigfile " + shellWord(sig);
  } else {
    const std::string name = lowerCase(digest);
    command = "openssl dgst -" + name + " -binary -out " + shellWord(file("digest")) + " " +
              shellWord(input) + " && openssl pkeyutl -verify -pubin -inkey " +
              shellWord(publicKeyPem) + " -in " + shellWord(file("digest")) + " -sigfile " +
              shellWord(sig) + " -pkeyopt digest:" + name;
  }
  std::string output;
  const int status = quori::test::shell(command, &output);
  if (status != 0) std::cerr << output;
  // Both the exit status and the printed sentence must agree, so a command that ends well without
  // verifying does not count.
  return status == 0 && output.find("Signature Verified Successfully") != std::string::npos;
}

bool SystemStoreTest::opensslVerifies(const Certificate& signer, const Bytes& data,
                                      const std::string& digest, const Bytes& signature) {
  const std::string certificate = writeWork("signer.pem", toBytes(signer.toPem()));
  const std::string key = file("signer-key.pem");
  // Extracts the public key from the certificate with openssl itself, so the check does not depend
  // on the code under test reading the key.
  quori::test::oracle("openssl x509 -in " + quori::test::shellWord(certificate) +
                      " -pubkey -noout -out " + quori::test::shellWord(key));
  return opensslVerifies(key, data, digest, signature);
}

std::string SystemStoreTest::publicKeyFile(const quori::signer::RsaPublicKeyParts& parts,
                                           const std::string& name) {
  const quori::EvpPkeyPtr key = quori::signer::makeRsaPublicKey(parts);
  const quori::BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key.get()), 1);
  char* text = nullptr;
  // The memory BIO keeps ownership of the text and does not end it with a zero, so the length is
  // needed and the copy must be made before the BIO goes.
  const long length = BIO_get_mem_data(bio.get(), &text);
  quori::test::writeFile(file(name), std::string(text, static_cast<std::size_t>(length)));
  return file(name);
}

}  // namespace system_test
