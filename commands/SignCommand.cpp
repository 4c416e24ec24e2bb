#include "commands/SignCommand.h"
#include "ErrorIds.h"

#include "Base64.h"
#include "PinPromptParams.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "host/CommandResponseGuard.h"
#include "host/DialogPrompts.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/ParseException.h"
#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"
#include "host/RequestLimits.h"
#include "host/TextConversion.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/Certificate.h"
#include "signer/CryptoLibrary.h"
#include "signer/CryptoProcessSignature.h"
#include "signer/PasswordText.h"
#include "signer/Repository.h"
#include "signer/StoreMask.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace QuorivaneLibrary {

using quori::signer::Bytes;
using quori::signer::Certificate;
using quori::signer::Repository;

namespace {

[[noreturn]] void fail(int code, const std::string& text) {
  Json::Value detail(Json::objectValue);
  detail["id"] = std::to_string(code);
  detail["message"] = text;
  throw ParamExceptionJsonFormat(detail);
}

// "SHA256"/"SHA-256" and "SHA1"/"SHA-1"; "" for anything else.
std::string hashNameOf(const std::string& hash) {
  if (hash == DictionaryFields::SHA256_VALUE || hash == DictionaryFields::SHA_256_VALUE) {
    return DictionaryFields::SHA256_VALUE;
  }
  if (hash == DictionaryFields::SHA1_VALUE || hash == DictionaryFields::SHA_1_VALUE) {
    return DictionaryFields::SHA1_VALUE;
  }
  return "";
}

// A member of an object read as text (absent or null: ""); a non-object
// fails in the JSON library, as member access on it does.
std::string memberText(const Json::Value& object, const std::string& key) {
  return object[key].asString();
}

// "content", when it is a list, holds at most kMaxRequestListElements objects,
// each with a text "value" and an "id" that reads as text (absent, a text, a
// number or a boolean). An absent or empty list is left to the later check.
void checkItems(const Json::Value* content) {
  if (content == nullptr || !content->isArray()) return;
  if (content->size() > kMaxRequestListElements) {
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(content) com mais de 1000 itens");
  }
  for (const Json::Value& item : *content) {
    const Json::Value* value = JsonWrapper::findMember(item, DictionaryFields::VALUE_FIELD);
    if (value == nullptr || !value->isString()) {
      fail(ErrorIds::INVALID_PARAMETER,
           "Trasacao sign - Parametro(value) e obrigatario em cada item");
    }
    const Json::Value* id = JsonWrapper::findMember(item, DictionaryFields::ID_FIELD);
    if (id != nullptr && (id->isArray() || id->isObject())) {
      fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(id) invalido");
    }
  }
}

}  // namespace

std::string SignCommand::execute(Message* request) {
  std::wstring pin;
  std::unique_ptr<Repository> repository;
  bool logoutAtEnd = false;
  // After the answer was sent: a token session is logged out, then the
  // repository goes; the PIN is wiped in any case.
  struct Cleanup {
    std::unique_ptr<Repository>& repository;
    bool& logoutAtEnd;
    std::wstring& pin;
    ~Cleanup() {
      if (repository && logoutAtEnd) {
        try {
          repository->logout();
        } catch (...) {
          logInfoText("Exception in SignCommand::execute - logout failed");
        }
      }
      repository.reset();
      wipeSecret(pin);
    }
  } cleanup{repository, logoutAtEnd, pin};
  CommandAnswer<Json::Value> answer(*this, CommandResponseGuard::Form::ErrorObject,
                                    Json::Value(Json::arrayValue));
  try {
    run(request, answer.result, repository, logoutAtEnd, pin);
  } catch (const ParamExceptionJsonFormat& e) {
    response_ = e.getJson();
    answer.errorText = response_[messageKey].asString();
    logInfo("Exception in SignCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (const ParseException& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::GENERAL_FAILURE, answer.errorText);
    logInfo("Exception in SignCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (const std::exception& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::GENERAL_FAILURE, answer.errorText);
    logInfo("Exception in SignCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (...) {
    answer.errorText = "Exception in SignCommand::execute";
    makeError(ErrorIds::GENERAL_FAILURE, answer.errorText);
    logInfoText("Exception in SignCommand::execute");
    answer.failed = true;
  }
  return "";
}

void SignCommand::run(Message* request, Json::Value& result,
                      std::unique_ptr<Repository>& repository, bool& logoutAtEnd,
                      std::wstring& pin) {
  const std::string encoding = request->get(DictionaryFields::ENCODING_FIELD);
  if (encoding.empty())
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(encoding) e obrigatario");
  const std::string type = request->get(DictionaryFields::TYPE_FIELD);
  if (type.empty())
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(type) e obrigatario");
  const std::string kind = request->get(DictionaryFields::REPOSITORY_FIELD);
  if (kind.empty())
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(repository) e obrigatario");
  signType_ = request->get(DictionaryFields::SIGN_TYPE_FIELD);
  if (signType_.empty()) signType_ = SignTypes::CMS;
  const std::string hash = request->get(DictionaryFields::HASH_FIELD);
  if (signType_ == SignTypes::CMS && hash.empty()) {
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(hash) e obrigatario com CMS");
  }
  // Whatever cannot be signed as asked is refused before anything is asked
  // or opened, rather than answered with an empty or different signature.
  if (encoding != Encodings::TEXT && encoding != Encodings::BASE64) {
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(encoding) invalido");
  }
  if (signType_ != SignTypes::CMS && signType_ != SignTypes::RSA) {
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(signType) invalido");
  }
  const std::string hashName = hashNameOf(hash);
  if (!hash.empty() && hashName.empty())
    fail(ErrorIds::INVALID_PARAMETER, "Trasacao sign - Parametro(hash) invalido");

  // The request is read where it lies: its content may be megabytes.
  const RequestRoot requestRoot(*request);
  const Json::Value& root = requestRoot.get();
  const Json::Value* criteriaMember =
      JsonWrapper::findMember(root, DictionaryFields::CRITERIA_FIELD);
  static const Json::Value kAbsent("");
  const Json::Value& criteria = criteriaMember ? *criteriaMember : kAbsent;
  fingerprint_ = memberText(criteria, DictionaryFields::FINGERPRINT_FIELD);
  serialNumber_ = memberText(criteria, DictionaryFields::SERIAL_NUMBER_FIELD);
  if (fingerprint_.empty() && serialNumber_.empty()) {
    fail(ErrorIds::INVALID_PARAMETER,
         "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa");
  }

  // The items are looked at before anything is asked or opened: each is
  // signed as asked, or the request is refused.
  checkItems(JsonWrapper::findMember(root, DictionaryFields::CONTENT_FIELD));

  if (kind == RepositoryTypes::PKCS11 || kind == RepositoryTypes::REPO)
    pin = askPin(request, root, kind);

  repository = openRepository(kind, request->get(DictionaryFields::PROVIDER_FIELD));
  logoutAtEnd = kind == RepositoryTypes::PKCS11;
  if (kind == RepositoryTypes::PKCS11) repository->login(pin);

  const Certificate certificate = chooseCertificate(*repository);
  // The software keystore opens the certificate's key with the PIN.
  if (kind == RepositoryTypes::REPO) {
    if (auto* keystore = dynamic_cast<quori::signer::ext::QuorivaneRepository*>(repository.get())) {
      keystore->loginCertificate(certificate, pin);
    }
  }

  const Json::Value* content = JsonWrapper::findMember(root, DictionaryFields::CONTENT_FIELD);
  if (content == nullptr || !content->isArray() || content->empty()) {
    fail(ErrorIds::MALFORMED_LIST, "Lista de conteúdo contida na mensagem mal formatado.");
  }
  const bool contentIsDigest = request->get(DictionaryFields::APPLAY_DIGEST_FIELD) == "false";
  for (const Json::Value& item : *content) {
    result.append(
        signItem(*repository, certificate, item, encoding, type, hashName, contentIsDigest));
  }
}

std::wstring SignCommand::askPin(Message* request, const Json::Value& root,
                                 const std::string& kind) {
  PinPromptParams params;
  params.applyPasswordPolicy = "false";
  params.passwordPolicy = "";
  params.validatePassword =
      request->get(DictionaryFields::VALIDATE_PASSWORD_FIELD) == "false" ? "false" : "true";
  params.messageValidate = toAnsi(request->get(DictionaryFields::MESSAGE_VALIDATE_FIELD));
  if (params.messageValidate.empty()) params.messageValidate = "Senha incorreta";
  params.hideCancel = "false";
  params.repository = kind;
  params.provider = request->get(DictionaryFields::PROVIDER_FIELD);
  params.showConfirmation = "false";
  params.messageShowConfirmation = "Deseja realmente executar esta operação";
  params.messageLabel = "Entre com a senha atual do certificado";
  params.pfxFile = "";

  // The software keystore's password may not be empty; a token's PIN goes
  // as typed (PIN pads).
  return QuorivaneLibrary::askPin(
      params, root,
      kind == RepositoryTypes::PKCS11 ? EmptyEntry::GoesAsTyped : EmptyEntry::Cancels);
}

Certificate SignCommand::chooseCertificate(Repository& repository) {
  std::optional<Certificate> byFingerprint;
  std::vector<Certificate> bySerialNumber;
  repository.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
    if (!fingerprint_.empty() && certificate.getFingerprint() == fingerprint_) {
      if (!byFingerprint) byFingerprint = certificate;
    } else if (!serialNumber_.empty() &&
               convertBase(certificate.getSerialNumber(), 3) == serialNumber_) {
      bySerialNumber.push_back(certificate);
    }
  });
  if (byFingerprint) return *byFingerprint;
  if (bySerialNumber.empty()) fail(ErrorIds::CERTIFICATE_NOT_FOUND, "Certificado não encontrado");
  // Serial numbers are unique only per issuer: the same number from two
  // issuers does not say which key is meant.
  for (const Certificate& other : bySerialNumber) {
    if (other != bySerialNumber.front()) {
      fail(ErrorIds::CERTIFICATE_NOT_FOUND,
           "Mais de um certificado com este número de série; informe o fingerprint");
    }
  }
  return bySerialNumber.front();
}

Json::Value SignCommand::signItem(Repository& repository, const Certificate& certificate,
                                  const Json::Value& item, const std::string& encoding,
                                  const std::string& type, const std::string& hashName,
                                  bool contentIsDigest) {
  // The value is read where it lies when it is a text: it may be large.
  const Json::Value& member = item[DictionaryFields::VALUE_FIELD];
  const char* begin = nullptr;
  const char* end = nullptr;
  std::string converted;
  if (!member.getString(&begin, &end)) {
    converted = member.asString();
    begin = converted.data();
    end = begin + converted.size();
  }

  // Base64 content is signed exactly as decoded: it is binary data. A
  // detached signature needs only its digest, taken while it is decoded: the
  // content may be tens of megabytes.
  const bool digestOnly = signType_ == SignTypes::CMS && encoding == Encodings::BASE64 &&
                          type == DictionaryFields::DETACHED_VALUE && !contentIsDigest;
  Bytes content;
  if (encoding == Encodings::TEXT) {
    content.assign(begin, end);
  } else if (digestOnly) {
    quori::signer::IncrementalDigest digest(hashName);
    if (begin != end &&
        !base64_decode_padded_to(begin, static_cast<std::size_t>(end - begin),
                                 [&digest](const unsigned char* bytes, std::size_t size) {
                                   digest.update(bytes, size);
                                 })) {
      fail(ErrorIds::INVALID_BASE64, "Base64 inválida");
    }
    content = digest.finish();  // from here on the content stands for its digest
  } else if (begin != end &&
             !base64_decode_padded(begin, static_cast<std::size_t>(end - begin), content)) {
    fail(ErrorIds::INVALID_BASE64, "Base64 inválida");
  }

  Json::Value signed_(Json::objectValue);
  Bytes signature;
  if (signType_ == SignTypes::CMS) {
    if (type == DictionaryFields::ATTACHED_VALUE) {
      quori::signer::signCmsContent(repository, certificate, hashName, 0, content, signature);
    } else if (type == DictionaryFields::DETACHED_VALUE && encoding == Encodings::TEXT) {
      quori::signer::signCmsContent(repository, certificate, hashName, 1, content, signature);
    } else if (type == DictionaryFields::DETACHED_VALUE) {
      quori::signer::signCmsBuffer(repository, certificate, hashName, content, signature,
                                   !contentIsDigest && !digestOnly);
    } else {
      fail(ErrorIds::INVALID_SIGNATURE_TYPE, "Type(Attached/Detached) invalido");
    }
  } else {
    if (encoding != Encodings::BASE64)
      fail(ErrorIds::UNUSABLE_ENCODING, "Encoding field deve estar em base64");
    signature = repository.sign(content, certificate, hashName);
  }
  signed_[DictionaryFields::VALUE_FIELD] =
      base64_encode(signature.data(), static_cast<unsigned>(signature.size()));
  signed_[DictionaryFields::ID_FIELD] = memberText(item, DictionaryFields::ID_FIELD);
  return signed_;
}

std::unique_ptr<Repository> SignCommand::openRepository(const std::string& kind,
                                                        const std::string& provider) {
  return std::unique_ptr<Repository>(factory_->createRepository(kind, provider));
}

}  // namespace QuorivaneLibrary
