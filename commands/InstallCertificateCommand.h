#pragma once

#include "host/Command.h"

#include <json/value.h>

#include <string>

namespace quori::signer {
class Certificate;
}  // namespace quori::signer

namespace QuorivaneLibrary {

// "installCertificate": joins the certificate a CA issued for a request of
// createCsr to the key pair waiting for it.
// - "HARDWARE": the certificate is written to the token of the PKCS#11 module
//   "provider", next to its key (the key must be on the token); a certificate
//   the token holds already is shown in a message box and refused.
// - "SOFTWARE": the key pair is read from "<alias>.pfxk" in the profile folder
//   with the password the user types, saved with the certificate as a new
//   PKCS#12 file "<alias>_out.pfx" on the desktop (the next free name when
//   that one exists), imported into the personal store "MY", and the ".pfxk"
//   file is removed.
// - Any other kind: the password dialog only; the answer is false.
// Answers {"result": true} when installed, {"result": false} for other kinds,
// {"error": text} on failure ("error" for a missing member).
class InstallCertificateCommand : public Command {
 public:
  InstallCertificateCommand();
  ~InstallCertificateCommand() override;

  std::string execute(Message* request) override;

 private:
  // The steps of execute; true when a certificate was installed.
  bool run(Message* request);
  // Asks for the token PIN or the key pair's password; a cancel or a failed
  // dialog leaves as ParamExceptionJsonFormat. Fills password_.
  void askPassword(Message* request, const std::string& kind, const std::string& provider,
                   const std::string& keyPairPath);
  void installOnToken(const quori::signer::Certificate& certificate, const std::string& provider);
  void installFromKeyPairFile(const quori::signer::Certificate& certificate,
                              const std::string& alias, const std::string& keyPairPath);

  // The PKCS#11 module path and the password, one byte of the typed text to
  // a unit; the password is wiped after every request.
  std::wstring modulePath_;
  std::wstring password_;
};

}  // namespace QuorivaneLibrary
