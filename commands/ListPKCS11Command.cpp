#include "commands/ListPKCS11Command.h"

#include "PathNames.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/RequestLimits.h"
#include "signer/Pkcs11ModulePolicy.h"

#include <exception>
#include <stdexcept>

namespace QuorivaneLibrary {

namespace {

// Browsers refuse a message over 1 MiB; a listing of that size (candidates
// repeated by the page) is answered as an error rather than sent.
constexpr std::size_t kMaxAnswerSize = 1024 * 1024 - 1024;

// A candidate's member as text. jsoncpp looks members up in objects and null
// only and converts neither arrays nor objects: both throw its own errors.
std::string candidateText(const Json::Value& candidate, const char* key) {
  return candidate.get(key, Json::Value()).asString();
}

}  // namespace

std::string ListPKCS11Command::execute(Message* request) {
  answerWithErrorText(*this, "ListPKCS11Command", [&](Json::Value& result) {
    // p11-kit's registrations are read again for each request, once.
    moduleRule_ = quori::signer::Pkcs11ModuleRule();
    const RequestRoot requestRoot(*request);
    const Json::Value& root = requestRoot.get();
    // A page may not make the host look at paths without end: the list is
    // measured where it is, before any of it is copied.
    const std::string& key = DictionaryFields::PKCS11_LIST_FIELD;
    const Json::Value* given = JsonWrapper::findMember(root, key);
    if (given != nullptr && (given->isArray() || given->isObject()) &&
        given->size() > kMaxRequestListElements) {
      throw std::length_error("Lista de PKCS11 contida na mensagem com mais de 1000 elementos.");
    }
    if (request->get(DictionaryFields::PKCS11_LIST_FIELD).empty()) {
      throw ParamException(" Trasação listPKCS11 - Parâmetro(pkcs11List) é obrigatório");
    }
    moduleList = JsonWrapper::memberValue(root, key);
    std::size_t answerSize = 0;
    if (moduleList.isArray() || moduleList.isObject()) {
      for (const Json::Value& candidate : moduleList) {
        std::string description =
            candidateText(candidate, DictionaryFields::DESCRIPTION_FIELD.c_str());
        const std::string path = candidateText(candidate, DictionaryFields::PATH_FIELD.c_str());
        std::string os = candidateText(candidate, DictionaryFields::OS_FIELD.c_str());
        if (!moduleExists(path)) continue;
        Json::Value module(Json::objectValue);
        module["description"] = std::move(description);
        module["path"] = quori::fileNameOf(path);
        module["os"] = std::move(os);
        // Counted, not written: a page's description may be megabytes.
        answerSize += JsonWrapper::compactTextSize(module);
        if (answerSize > kMaxAnswerSize) {
          throw ParamException("The listing of PKCS#11 modules is too long to answer");
        }
        result.append(module);
      }
    }
    if (result.empty()) throw ParamException("Nehuma PKCS11 encontrada");
  });
  return "";
}

bool ListPKCS11Command::moduleExists(std::string path) { return moduleRule_.refusal(path).empty(); }

}  // namespace QuorivaneLibrary
