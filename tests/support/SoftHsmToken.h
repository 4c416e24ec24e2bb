// A SoftHSM2 token of the test's own, made afresh in a temporary folder.
//
// Construction writes a SoftHSM2 configuration whose token folder lies in the
// fixture's TempDir, points SOFTHSM2_CONF of the test process at it (restored
// when the fixture goes) and initialises one token with
// `softhsm2-util --init-token --free`. SoftHSM2 reads SOFTHSM2_CONF at
// C_Initialize, so code under test that loads kModule afterwards sees exactly
// this token in the first slot (the always-empty slot comes last). Child
// processes (the host, pkcs11-tool) need environment() in their RunOptions.
// One fixture at a time per process.
#pragma once

#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace quori::test {

class SoftHsmToken {
 public:
  static const char* const kModule;  // "/usr/lib/softhsm/libsofthsm2.so"

  struct Options {
    std::string label = "Quori Test Token";
    std::string pin = "1234";
    std::string soPin = "12345678";
  };

  SoftHsmToken();
  explicit SoftHsmToken(
      const Options& options);  // throws std::runtime_error when the token cannot be made

  const std::string& label() const { return options_.label; }
  const std::string& pin() const { return options_.pin; }
  const std::string& soPin() const { return options_.soPin; }
  const std::string& configPath() const { return configPath_; }
  // {"SOFTHSM2_CONF": configPath()}, for RunOptions::env of a child process.
  std::map<std::string, std::string> environment() const;

  // pkcs11-tool --module kModule --token-label label() followed by arguments;
  // returns its exit status and puts standard output and error in *output.
  int pkcs11Tool(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

  // Objects written as a user of the token would, logged in with the PIN
  // (`--write-object FILE --type cert|privkey|pubkey --id ID --label LABEL`).
  // idHex is the CKA_ID in hexadecimal ("01"). Throw when pkcs11-tool fails.
  void writeCertificate(const std::string& derFile, const std::string& idHex,
                        const std::string& label) const;
  void writePrivateKey(const std::string& pkcs8DerFile, const std::string& idHex,
                       const std::string& label) const;
  void writePublicKey(const std::string& publicKeyDerFile, const std::string& idHex,
                      const std::string& label) const;

  // Standard output of `pkcs11-tool --login --list-objects` (private objects
  // included); throws when it fails.
  std::string listObjects() const;

 private:
  RunResult runPkcs11Tool(const std::vector<std::string>& arguments) const;
  void write(const std::string& file, const char* type, const std::string& idHex,
             const std::string& label) const;

  Options options_;
  TempDir folder_;
  std::string configPath_;
  ScopedEnvironment environment_;
};

}  // namespace quori::test
