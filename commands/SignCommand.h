#pragma once

#include "host/Command.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace quori::signer {
class Certificate;
class Repository;
}  // namespace quori::signer

namespace QuorivaneLibrary {

// "sign": signs every item of "content" with the private key of the
// certificate that "criteria" names (fingerprint or decimal serial number) in
// the repository of kind "repository". Each item gives a CMS SignedData
// (attached, detached, or detached over a digest the caller computed) or a raw
// RSA signature, Base64-encoded, answered as {"value", "id"} in item order.
// Failures answer {"error": {"id", "message"}}. "content" holds at most
// kMaxRequestListElements objects, each with a text "value"; another list is
// refused (error 6) before anything is asked, opened or signed.
class SignCommand : public Command {
 public:
  std::string execute(Message* request) override;

 protected:
  // The repository the request names, made by the command's own factory.
  virtual std::unique_ptr<quori::signer::Repository> openRepository(const std::string& kind,
                                                                    const std::string& provider);

 private:
  // The steps of execute; parameter errors leave as ParamExceptionJsonFormat.
  void run(Message* request, Json::Value& result,
           std::unique_ptr<quori::signer::Repository>& repository, bool& logoutAtEnd,
           std::wstring& pin);
  std::wstring askPin(Message* request, const Json::Value& root, const std::string& kind);
  quori::signer::Certificate chooseCertificate(quori::signer::Repository& repository);
  Json::Value signItem(quori::signer::Repository& repository,
                       const quori::signer::Certificate& certificate, const Json::Value& item,
                       const std::string& encoding, const std::string& type,
                       const std::string& hashName, bool contentIsDigest);

  std::string signType_;
  std::string fingerprint_;
  std::string serialNumber_;
};

}  // namespace QuorivaneLibrary
