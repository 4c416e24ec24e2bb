/*
 * Turns what pkcs11-tool and openssl print into values a test can compare, converts between text,
 * bytes and hexadecimal, and switches token hashing for the length of a scope. The two openssl
 * helpers record a test failure when the command exits non-zero but still cut up its output, so
 * their result means something only when the command succeeded.
 */
#include "HardwareTestSupport.h"
#include "Hex.h"

#include "signer/Certificate.h"
#include "signer/HardwareRepository.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quori::test {

signer::Bytes toBytes(const std::string& text) { return signer::Bytes(text.begin(), text.end()); }

std::string toText(const signer::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hexOf(const signer::Bytes& bytes) { return quori::toHex(bytes); }

// The old value is saved in the initialiser list, before the body overwrites the switch.
TokenHashingSwitch::TokenHashingSwitch(bool on) : saved_(signer::tokenHashing) {
  signer::tokenHashing = on;
}

TokenHashingSwitch::~TokenHashingSwitch() { signer::tokenHashing = saved_; }

std::vector<ListedObject> parseListedObjects(const std::string& output) {
  std::vector<ListedObject> objects;
  std::istringstream lines(output);
  std::string line;
  // Gives what follows the first colon without leading blanks, or an empty text when nothing but
  // blanks follows.
  auto valueOf = [](const std::string& text) {
    const auto colon = text.find(':');
    const auto start = text.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : text.substr(start);
  };
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // An unindented line with a semicolon opens an object and indented lines describe the last one
    // opened: "Certificate Object; type = X.509 cert" gives the kind "Certificate Object".
    if (line[0] != ' ') {
      const auto semicolon = line.find(';');
      if (semicolon == std::string::npos) continue;  // not an object ("Using slot ...")
      objects.push_back({line.substr(0, semicolon), "", ""});
    } else if (!objects.empty()) {
      const auto first = line.find_first_not_of(' ');
      if (line.compare(first, 6, "label:") == 0) objects.back().label = valueOf(line);
      if (line.compare(first, 3, "ID:") == 0) objects.back().id = valueOf(line);
    }
  }
  return objects;
}

std::string opensslFingerprint(const std::string& certificateFile) {
  std::string output;
  EXPECT_EQ(
      shell("openssl x509 -noout -fingerprint -sha1 -in " + certificateFile + " 2>&1", &output), 0)
      << output;
  std::string hex = output.substr(output.find('=') + 1);
  hex.erase(hex.find_last_not_of("\r\n") + 1);
  return signer::normalizeFingerprint(hex);
}

std::string opensslDate(const std::string& certificateFile, const std::string& which) {
  std::string output;
  EXPECT_EQ(
      shell("openssl x509 -noout -dateopt iso_8601 -" + which + " -in " + certificateFile + " 2>&1",
            &output),
      0)
      << output;
  // notBefore=2026-12-17 04:49:26Z
  const std::string date = output.substr(output.find('=') + 1, 10);
  // "2026-12-17" becomes "17/12/2026": day from offset 8, month from 5, year from 0.
  return date.substr(8, 2) + "/" + date.substr(5, 2) + "/" + date.substr(0, 4);
}

}  // namespace quori::test
