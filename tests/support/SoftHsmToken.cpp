/*
 * Sets up a SoftHSM2 token in a private folder and works on it by running command-line tools as
 * child processes. Construction must write the configuration and set the variable before it
 * initialises the token, since the tool finds its token folder through them. All later work goes
 * through one helper that names the module and the token label, and failures of the writing and
 * listing calls surface as exceptions carrying the tool's output.
 */
#include "support/SoftHsmToken.h"

#include <filesystem>
#include <stdexcept>

namespace quori::test {

const char* const SoftHsmToken::kModule = "/usr/lib/softhsm/libsofthsm2.so";

SoftHsmToken::SoftHsmToken() : SoftHsmToken(Options{}) {}

SoftHsmToken::SoftHsmToken(const Options& options) : options_(options) {
  const std::string tokens = folder_.file("tokens");
  // The token folder is created before the configuration that names it is put to use.
  std::filesystem::create_directory(tokens);
  configPath_ = folder_.file("softhsm2.conf");
  writeFile(configPath_, "directories.tokendir = " + tokens +
                             "\n"
                             "objectstore.backend = file\n"
                             "log.level = ERROR\n"
                             "slots.removable = false\n");
  environment_.set("SOFTHSM2_CONF", configPath_);

  RunOptions run;
  // Passed explicitly, so the child gets this token's configuration even if the process variable
  // has been changed since.
  run.env = environment();
  const RunResult r =
      runProgram("/usr/bin/softhsm2-util",
                 {"softhsm2-util", "--init-token", "--free", "--label", options_.label, "--pin",
                  options_.pin, "--so-pin", options_.soPin},
                 run);
  if (r.exitStatus != 0) {
    // When this throws, the members already built are destroyed: the variable gets its former
    // value back and the folder is removed.
    throw std::runtime_error("softhsm2-util --init-token failed: " + r.out + r.err);
  }
}

std::map<std::string, std::string> SoftHsmToken::environment() const {
  return {{"SOFTHSM2_CONF", configPath_}};
}

RunResult SoftHsmToken::runPkcs11Tool(const std::vector<std::string>& arguments) const {
  // The list starts with the program's own name because runProgram passes it on as argv unchanged.
  std::vector<std::string> argv = {"pkcs11-tool", "--module", kModule, "--token-label",
                                   options_.label};
  // The caller's arguments follow the fixed ones, so each call is already tied to this module and
  // token.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions run;
  run.env = environment();
  return runProgram("/usr/bin/pkcs11-tool", argv, run);
}

int SoftHsmToken::pkcs11Tool(const std::vector<std::string>& arguments, std::string* output) const {
  const RunResult r = runPkcs11Tool(arguments);
  // Error text follows all of standard output, not in the order the two were written. It is filled
  // in on failure too, which write() relies on for its message.
  if (output) *output = r.out + r.err;
  return r.exitStatus;
}

// Shared by the three public writers, which differ only in the object type. The login comes first
// on the command line's behalf because private keys can be stored only by a signed-in user.
void SoftHsmToken::write(const std::string& file, const char* type, const std::string& idHex,
                         const std::string& label) const {
  std::string output;
  if (pkcs11Tool({"--login", "--pin", options_.pin, "--write-object", file, "--type", type, "--id",
                  idHex, "--label", label},
                 &output) != 0) {
    throw std::runtime_error(std::string("pkcs11-tool --write-object --type ") + type +
                             " failed: " + output);
  }
}

void SoftHsmToken::writeCertificate(const std::string& derFile, const std::string& idHex,
                                    const std::string& label) const {
  write(derFile, "cert", idHex, label);
}

void SoftHsmToken::writePrivateKey(const std::string& pkcs8DerFile, const std::string& idHex,
                                   const std::string& label) const {
  write(pkcs8DerFile, "privkey", idHex, label);
}

void SoftHsmToken::writePublicKey(const std::string& publicKeyDerFile, const std::string& idHex,
                                  const std::string& label) const {
  write(publicKeyDerFile, "pubkey", idHex, label);
}

std::string SoftHsmToken::listObjects() const {
  const RunResult r = runPkcs11Tool({"--login", "--pin", options_.pin, "--list-objects"});
  if (r.exitStatus != 0)
    throw std::runtime_error("pkcs11-tool --list-objects failed: " + r.out + r.err);
  // Standard error is left out on success, so notices from the tool don't mix with the listing.
  return r.out;
}

}  // namespace quori::test
