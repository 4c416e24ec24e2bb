// The request-creation flow shared by "createCsr", "createCsrWithSubjectAndSan"
// and the two escrow actions: a password dialog, a new RSA key pair on a token
// ("HARDWARE") or in memory ("SOFTWARE", then kept in $HOME/<alias>.pfxk under
// the chosen password), and a PKCS#10 request for it, answered in Base64.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quori::signer {
class Repository;
}

namespace QuorivaneLibrary {

class Command;
class Message;

class RequestCreationFlow {
 public:
  struct Options {
    // The subject and subject alternative names come from the request
    // ("subject", "certificateExtension"); otherwise the default subject.
    bool subjectAndSan = false;
    // Always "SOFTWARE"; the new private key is also answered encrypted for
    // the certificate "vaultCertificateBase64" ({"csr", "encryptDocument"}).
    bool escrow = false;
    // The answer when the token has no room for the key pair.
    std::string memoryFullText;
  };

  RequestCreationFlow(Command& command, Options options);
  ~RequestCreationFlow();
  RequestCreationFlow(const RequestCreationFlow&) = delete;
  RequestCreationFlow& operator=(const RequestCreationFlow&) = delete;

  // Serves the request and sends the answer, {"result": ...} or
  // {"error": text}, through the command's receiver; then logs a token out and
  // lets the repository go. Returns the text sent. Never throws.
  std::string execute(Message* request);

 private:
  Json::Value create(Message* request);
  std::wstring askPassword(Message* request, const std::string& kind);
  // The "result" of the answer: the request's Base64, or for escrow
  // {"csr", "encryptDocument"}.
  Json::Value resultOf(const std::string& csr, const std::string& envelope) const;
  // Throws the too-large error when the answer holding result, and
  // moreBase64 characters of Base64 still to come, is larger than the caller
  // takes.
  void checkAnswerFits(const Json::Value& result, std::size_t moreBase64) const;
  void release();

  Command& command_;
  Options options_;
  std::unique_ptr<quori::signer::Repository> repository_;
  bool logoutAtEnd_ = false;
};

}  // namespace QuorivaneLibrary
