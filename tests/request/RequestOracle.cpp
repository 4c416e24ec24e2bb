/*
 * Writes the DER of a certificate request to a file of its own and answers every question about it
 * by running the openssl command line on that file. The constructor only stores the bytes; each
 * query starts a new openssl run and keeps no result, so malformed DER shows up at the first
 * query. The files share one folder for the process and a running number keeps their names apart.
 */
#include "RequestOracle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "support/ShellOracle.h"
#include "support/TestSupport.h"

namespace quori::test {

namespace {

// One folder for the requests of the whole test process.
const TempDir& requestFolder() {
  // Built on the first call and kept until the process ends, so the folder outlives each request
  // object made in a test.
  static const TempDir folder;
  return folder;
}

}  // namespace

RequestOracle::RequestOracle(const std::string& der) {
  // Shared by all instances and atomic, so requests built on different threads still get different
  // file names; the first is request-1.der.
  static std::atomic<int> next{0};
  path_ = requestFolder().file("request-" + std::to_string(++next) + ".der");
  writeFile(path_, der);
}

bool RequestOracle::verifies() const {
  std::string output;
  shell("openssl req -inform DER -in " + shellWord(path_) + " -verify -noout 2>&1", &output);
  // Standard error is merged into the output above, so the verdict is found on whichever stream it
  // is printed. A "fail" anywhere overrules "verify OK".
  return output.find("verify OK") != std::string::npos && output.find("fail") == std::string::npos;
}

std::string RequestOracle::subject() const {
  std::string output = oracle("openssl req -inform DER -in " + shellWord(path_) +
                              " -noout -subject -nameopt utf8,sep_comma_plus");
  // "subject=" has 8 characters. Searching backwards from position 0 can only match at the start,
  // so the same text inside a value is left alone.
  if (output.rfind("subject=", 0) == 0) output.erase(0, 8);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

std::string RequestOracle::text() const {
  return oracle("openssl req -inform DER -in " + shellWord(path_) + " -noout -text -nameopt utf8");
}

std::string RequestOracle::asn1() const {
  return oracle("openssl asn1parse -inform DER -in " + shellWord(path_));
}

std::string RequestOracle::alternativeNames() const {
  const std::string all = text();
  const std::string heading = "X509v3 Subject Alternative Name:";
  const std::size_t at = all.find(heading);
  if (at == std::string::npos) return "";
  std::size_t start = all.find('\n', at);
  if (start == std::string::npos) return "";
  ++start;
  const std::size_t end = all.find('\n', start);
  std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // On a line of blanks only, the search gives npos and the erase empties the line.
  line.erase(0, line.find_first_not_of(' '));
  return line;
}

std::string RequestOracle::modulus() const {
  return oracle("openssl req -inform DER -in " + shellWord(path_) + " -noout -modulus");
}

std::string derOfBase64(const std::string& text) {
  // Decoding turns 4 characters into 3 bytes, so a buffer as long as the text is always large
  // enough; it is cut to the real size at the end.
  std::string der(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  EXPECT_GE(length, 0) << "not Base64: " << text;
  if (length < 0) return "";
  std::size_t size = static_cast<std::size_t>(length);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!text.empty() && text.back() == '=') --size;
  // Example: "TQ==" decodes to 3 bytes, both checks take one off, and 1 byte remains.
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  der.resize(size);
  return der;
}

}  // namespace quori::test
