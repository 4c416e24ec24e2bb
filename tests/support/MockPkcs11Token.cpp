/*
 * Drives the mock token from the test process through two files in one temporary folder: a
 * configuration written as one setting per line, and a journal parsed back into calls.
 * Construction writes the configuration before it sets the environment variable, so the variable
 * already names a complete file. The journal is read afresh for each query, so counts follow calls
 * made in between.
 */
#include "support/MockPkcs11Token.h"

#include <cstdlib>
#include <sstream>

namespace quori::test {

std::string MockPkcs11Token::modulePath() { return binDir() + "/libquori_mock_pkcs11.so"; }

std::string MockPkcs11Token::moduleWithoutFindObjectsFinalPath() {
  return binDir() + "/libquori_mock_pkcs11_without_find_final.so";
}

MockPkcs11Token::MockPkcs11Token() : MockPkcs11Token(Options{}) {}

MockPkcs11Token::MockPkcs11Token(const Options& options)
    : configPath_(folder_.file("mock-pkcs11.conf")), journalPath_(folder_.file("journal.txt")) {
  configure(options);
  environment_.set("QUORI_MOCK_PKCS11_CONF", configPath_);
}

// Replaces the whole file, so options left at their defaults return to them. The journal is left
// as it is; earlier calls still count until clearJournal().
void MockPkcs11Token::configure(const Options& options) {
  options_ = options;
  std::ostringstream text;
  text << "tokenSlots " << options.tokenSlots << "\n"
       << "emptySlots " << options.emptySlots << "\n"
       << "label " << options.label << "\n"
       << "pin " << options.pin << "\n"
       << "writeProtected " << (options.writeProtected ? "yes" : "no") << "\n"
       << "rsaMinKeySize " << options.rsaMinKeySize << "\n"
       << "rsaMaxKeySize " << options.rsaMaxKeySize << "\n"
       << "matchModulus " << (options.matchModulus ? "yes" : "no") << "\n"
       << "endlessSearch " << (options.endlessSearch ? "yes" : "no") << "\n"
       << "journal " << journalPath_ << "\n";
  for (const auto& f : options.failures) {
    // std::hex stays in force on the stream, so std::dec must come before the count: rv 0x31 with
    // after 16 gives "0x31 16", not "0x31 10".
    text << "fail " << f.function << " 0x" << std::hex << f.rv << std::dec << " " << f.after
         << "\n";
  }
  for (const auto& o : options.objects) {
    // The "-" holds the place of an empty id, so the fields after it don't shift. The label comes
    // last because it may contain spaces.
    text << o.kind << " " << (o.idHex.empty() ? "-" : o.idHex) << " " << o.file << " " << o.label
         << "\n";
  }
  writeFile(configPath_, text.str());
}

std::map<std::string, std::string> MockPkcs11Token::environment() const {
  return {{"QUORI_MOCK_PKCS11_CONF", configPath_}};
}

std::vector<MockPkcs11Token::Call> MockPkcs11Token::calls() const {
  std::vector<Call> result;
  std::istringstream lines(readFile(journalPath_));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    Call call;
    std::string rv, detail;
    words >> call.function >> rv;
    // Base 16 accepts the "0x" prefix: "0x31" becomes 49.
    call.rv = std::strtoul(rv.c_str(), nullptr, 16);
    while (words >> detail) {
      const auto eq = detail.find('=');
      // Splits at the first '=': "bits=1024" gives "bits" and "1024". A word without one becomes a
      // key with an empty value.
      call.details[detail.substr(0, eq)] = eq == std::string::npos ? "" : detail.substr(eq + 1);
    }
    result.push_back(call);
  }
  return result;
}

size_t MockPkcs11Token::count(const std::string& function) const {
  size_t n = 0;
  for (const auto& c : calls()) n += c.function == function;
  return n;
}

size_t MockPkcs11Token::countOk(const std::string& function) const {
  size_t n = 0;
  for (const auto& c : calls()) n += c.function == function && c.rv == 0;
  return n;
}

void MockPkcs11Token::clearJournal() const { writeFile(journalPath_, ""); }

}  // namespace quori::test
