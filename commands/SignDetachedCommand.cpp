#include "commands/SignDetachedCommand.h"

#include "Base64.h"
#include "Hex.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/RequestLimits.h"
#include "signer/BaseException.h"
#include "signer/Bytes.h"
#include "signer/Certificate.h"
#include "signer/CryptoLibrary.h"
#include "signer/CryptoProcessSignature.h"
#include "signer/StoreMask.h"
#include "signer/SystemRepository.h"

#include <exception>
#include <stdexcept>
#include <vector>

namespace QuorivaneLibrary {

using quori::signer::Bytes;
using quori::signer::Certificate;

namespace {

const char* const kMoreThanOne = "Mais de um certificado com este número de série";
// The digest every signature of this action is made with.
const char* const kHashName = "SHA1";

// What the log may say about content: its size and SHA-256, never the bytes
// (they may be a document, and binary bytes would break the log's lines).
std::string describe(const Bytes& bytes) {
  const Bytes digest = quori::signer::computeDigest(bytes.data(), bytes.size(), "SHA256");
  return std::to_string(bytes.size()) + " bytes, SHA-256 " + quori::toHex(digest);
}

// The common name, or for a certificate without one its subject's display
// name: such a certificate can still be the one asked for.
std::string nameOf(const Certificate& certificate) {
  try {
    return certificate.getCommonName();
  } catch (const quori::signer::BaseException&) {
    return Certificate::getDisplayName(certificate.getSubject());
  }
}

// A detached signature of "content" read as text: the text as given, or for
// a list or an object its whole compact text (of which the request's get
// gives no more than kMaxMemberTextBytes), digested as it is written rather
// than held: it may be several times the request.
Bytes signText(Message& request, const std::string& text, quori::signer::Repository& stores,
               const Certificate& certificate) {
  Bytes signature;
  if (text.size() >= kMaxMemberTextBytes) {
    const RequestRoot root(request);
    const Json::Value* member =
        JsonWrapper::findMember(root.get(), DictionaryFields::CONTENT_FIELD);
    if (member != nullptr && (member->isArray() || member->isObject())) {
      quori::signer::IncrementalDigest digest(kHashName);
      JsonWrapper::writeCompactText(*member, [&digest](const char* bytes, std::size_t size) {
        digest.update(reinterpret_cast<const unsigned char*>(bytes), size);
      });
      quori::signer::signCmsBuffer(stores, certificate, kHashName, digest.finish(), signature,
                                   false);
      return signature;
    }
  }
  const Bytes content(text.begin(), text.end());
  quori::signer::signCmsContent(stores, certificate, kHashName, 1, content, signature);
  return signature;
}

}  // namespace

std::string SignDetachedCommand::execute(Message* request) {
  answerWithErrorText(*this, "SignDetachedCommand", [&](std::string& result) {
    serialNumber_ = request->get(DictionaryFields::SERIAL_NUMBER_FIELD);
    if (serialNumber_.empty()) {
      throw ParamException(" Trasação signDetached - Parâmetro(serialNumber) é obrigatório");
    }
    std::string contentText = request->get(DictionaryFields::CONTENT_FIELD);
    if (contentText.empty()) {
      throw ParamException(" Trasação signDetached - Parâmetro(content) é obrigatório");
    }
    const std::string encoding = request->get(DictionaryFields::ENCODING_FIELD);
    if (encoding.empty()) {
      throw ParamException(" Trasação signDetached - Parâmetro(encoding) é obrigatório");
    }
    // What cannot be signed as asked is refused before the stores open.
    if (encoding != Encodings::TEXT && encoding != Encodings::BASE64) {
      throw std::invalid_argument(" Trasação signDetached - Parâmetro(encoding) inválido");
    }
    Bytes content;
    if (encoding == Encodings::BASE64) {
      if (logInfoEnabled()) {
        logInfo("DictionaryFields::CONTENT_FIELD - %v",
                describe(Bytes(contentText.begin(), contentText.end())));
      }
      if (!base64_decode_strict(contentText, content)) {
        throw std::invalid_argument("Base64 inválida");
      }
      if (logInfoEnabled()) logInfo("base64_decode - %v", describe(content));
    }

    quori::signer::SystemRepository stores;
    std::vector<Certificate> matches;
    std::string convertedOfMatch;
    stores.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
      const std::string fingerprint = certificate.getFingerprint();
      const std::string serial = certificate.getSerialNumber();
      const std::string converted = convertBase(serial, 3);
      logInfo("SignDetachedCommand - Certificate Name - %v ", nameOf(certificate));
      logInfo("SignDetachedCommand - Certificate Fingerprint - %v ", fingerprint);
      logInfo("SignDetachedCommand - Certificate Serial - %v ", serial);
      logInfo("SignDetachedCommand - Certificate Serial request - %v", serialNumber_);
      logInfo("SignDetachedCommand - Certificate Serial Convert - %v", converted);
      if (converted != serialNumber_) return;
      // One certificate seen twice is still one match.
      for (const Certificate& match : matches) {
        if (match == certificate) return;
      }
      matches.push_back(certificate);
      convertedOfMatch = converted;
    });
    if (matches.empty()) {
      notFoundText_ = "Não existe certificado para o serial number - " + serialNumber_;
      throw ParamException(notFoundText_.c_str());
    }
    // Serial numbers are unique only per issuer, and nothing else in the
    // request says which certificate is meant.
    if (matches.size() > 1) throw std::runtime_error(kMoreThanOne);

    const Certificate& certificate = matches.front();
    logInfo("SignDetachedCommand - Certificate Fingerprint - %v ", certificate.getFingerprint());
    logInfo("SignDetachedCommand - Certificate Serial - %v ", certificate.getSerialNumber());
    logInfo("SignDetachedCommand - Certificate Serial request - %v", serialNumber_);
    logInfo("SignDetachedCommand - Certificate Serial Convert - %v", convertedOfMatch);
    // UTF-8 text is the system's own code page here: bytes are signed as
    // given.
    Bytes signature;
    if (encoding == Encodings::TEXT) {
      signature = signText(*request, contentText, stores, certificate);
    } else {
      quori::signer::signCmsContent(stores, certificate, kHashName, 1, content, signature);
    }
    result = base64_encode(signature.data(), static_cast<unsigned>(signature.size()));
    logInfo("base64_encode - %v", result);
  });
  return "";
}

}  // namespace QuorivaneLibrary
