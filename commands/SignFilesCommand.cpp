#include "commands/SignFilesCommand.h"
#include "ErrorIds.h"
#include "FileDescriptor.h"
#include "PathNames.h"

#include "Base64.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "commands/AttachedSignatureEncoder.h"
#include "commands/ExistingSignature.h"
#include "commands/SignatureOutputFile.h"
#include "commands/net/HostNotFoundException.h"
#include "commands/net/HttpClientDownloader.h"
#include "host/CommandResponseGuard.h"
#include "host/ConsoleIO.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriApplication.h"
#include "host/RequestLimits.h"
#include "host/TextConversion.h"
#include "keystore/HostFolders.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace QuorivaneLibrary {

namespace {

const std::string kAttachedSuffix = ".attach.p7s";
const std::string kDetachedSuffix = ".detached.p7s";
// The endings of the only files this action writes.
const std::string kSignatureEndings[] = {".p7s", ".p7m"};
// A signature read whole from a "sourceFile" for the attached form.
constexpr std::size_t kMaxSignatureFileSize = 64u << 20;

// Per-item messages of the failures that end only that item.
const char* const kNoSignature = "Value ou source file não podem ser vazios";
const char* const kNoSourceFile = "Source file não existe";
const char* const kTooLarge = "Arquivos maiores que 1GB somente em mode detached.";
const char* const kUnknownType = "Tipo de assinatura desconhecido.";
const char* const kBadBase64 = "Assinatura em Base64 inválida.";
const char* const kSourceUnreadable = "falha lendo source file.";
const char* const kSignatureUndecodable = "Assinatura inválida.";
const char* const kDataUnreadable = "falha lendo arquivo.";
const char* const kDetachedNotCreated = "falha criando arquivo detached.";
const char* const kDetachedNotWritten = "falha gravando arquivo detached.";
const char* const kAttachedNotCreated = "falha criando arquivo attached.";
const char* const kAttachedNotWritten = "falha gravando arquivo attached.";
const char* const kEncoderFailed = "falha no encoder.";
const char* const kDigestMismatch = "Assinatura não corresponde ao arquivo.";
const char* const kEmptySignature = "Assinatura inexistente.";
const char* const kNotSignedData = "falha create signed data.";
const char* const kNotAbsolute = "Caminho de arquivo deve ser absoluto.";
const char* const kBadOutputName = "Arquivo de saída deve terminar em .p7s ou .p7m.";
const char* const kOutputNotRegular = "Arquivo de saída não é um arquivo regular.";
const char* const kOutputIsInput =
    "Arquivo de saída não pode ser o arquivo assinado nem o source file.";
const char* const kOutputHoldsOther =
    "Arquivo de saída já existe e não é uma assinatura deste arquivo.";
const char* const kOutputUnreadable = "falha lendo arquivo de saída existente.";
const char* const kOutputInHostFolder =
    "Arquivo de saída não pode ser gravado nas pastas do próprio assinador.";
// Every message an item's result may hold.
const char* const kItemMessages[] = {"OK",
                                     kNoSignature,
                                     kNoSourceFile,
                                     kTooLarge,
                                     kUnknownType,
                                     kBadBase64,
                                     kSourceUnreadable,
                                     kSignatureUndecodable,
                                     kDataUnreadable,
                                     kDetachedNotCreated,
                                     kDetachedNotWritten,
                                     kAttachedNotCreated,
                                     kAttachedNotWritten,
                                     kEncoderFailed,
                                     kDigestMismatch,
                                     kEmptySignature,
                                     kNotSignedData,
                                     kNotAbsolute,
                                     kBadOutputName,
                                     kOutputNotRegular,
                                     kOutputIsInput,
                                     kOutputHoldsOther,
                                     kOutputUnreadable,
                                     kOutputInHostFolder};
// Errors of the whole list.
const char* const kTooManyItems =
    "Lista de conteúdo contida na mensagem contém mais de 1000 elementos.";
const char* const kMalformedItem = "Lista de conteúdo contida na mensagem mal formatada.";

using quori::FileDescriptor;

bool readWhole(const FileDescriptor& file, std::size_t limit, std::vector<unsigned char>& out) {
  unsigned char block[65536];
  for (;;) {
    const ssize_t n = readSome(file.get(), block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    if (static_cast<std::size_t>(n) > limit - out.size()) return false;
    out.insert(out.end(), block, block + n);
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// A file name (not only an ending) that ends in a signature ending.
bool hasSignatureName(const std::string& path) {
  const std::string name = quori::fileNameOf(path);
  for (const std::string& ending : kSignatureEndings) {
    if (name.size() > ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

std::uint64_t sizeOf(const FileDescriptor& file) {
  struct stat st {};
  return ::fstat(file.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// An item is an object whose members the action reads are texts (or absent).
bool wellFormed(const Json::Value& item) {
  if (!item.isObject()) return false;
  for (const std::string* key :
       {&DictionaryFields::PATH_FIELD, &DictionaryFields::OUT_PUT_PATH_FIELD,
        &DictionaryFields::SOURCE_FILE_FIELD, &DictionaryFields::VALUE_FIELD,
        &DictionaryFields::TYPE_FIELD}) {
    const Json::Value* member = JsonWrapper::findMember(item, *key);
    if (member != nullptr && !member->isNull() && !member->isString()) return false;
  }
  return true;
}

Json::Value fileResult(const std::string& file, bool status, const std::string& message) {
  Json::Value result(Json::objectValue);
  result["file"] = file;
  result["status"] = status;
  result["message"] = message;
  return result;
}

Json::Value failed(const std::string& path, const std::string& message) {
  return fileResult(path, false, message);
}

[[noreturn]] void endAction(int code, const char* text) {
  Json::Value detail(Json::objectValue);
  detail["id"] = std::to_string(code);
  detail["message"] = text;
  throw ParamExceptionJsonFormat(detail);
}

// The name of an item's signature file.
std::string outputName(const std::string& path, const std::string& outPutPath, bool attached) {
  if (!outPutPath.empty()) return outPutPath;
  return path + (attached ? kAttachedSuffix : kDetachedSuffix);
}

// The text of an item's member where the request holds it (a page may send
// megabytes of name): empty when absent or null.
std::pair<const char*, const char*> memberBytes(const Json::Value& item, const std::string& key) {
  const Json::Value* member = JsonWrapper::findMember(item, key);
  const char* begin = nullptr;
  const char* end = nullptr;
  if (member == nullptr || !member->getString(&begin, &end)) begin = end = nullptr;
  return {begin, end};
}

// The bytes the longer of the two names an item's result may hold (its data
// file, its signature file) takes in an answer.
std::size_t longerNameSize(const Json::Value& item) {
  const auto [path, pathEnd] = memberBytes(item, DictionaryFields::PATH_FIELD);
  const std::size_t pathSize = JsonWrapper::compactStringSize(path, pathEnd);
  const auto [out, outEnd] = memberBytes(item, DictionaryFields::OUT_PUT_PATH_FIELD);
  if (out != outEnd) return std::max(pathSize, JsonWrapper::compactStringSize(out, outEnd));
  // The suffix may end a character the path's last bytes begin: counted
  // together, as the answer would hold them.
  const bool attached = JsonWrapper::memberText(item, DictionaryFields::TYPE_FIELD) ==
                        DictionaryFields::ATTACHED_VALUE;
  std::string name;
  name.reserve(static_cast<std::size_t>(pathEnd - path) + kAttachedSuffix.size());
  name.append(path, pathEnd);
  name += attached ? kAttachedSuffix : kDetachedSuffix;
  return std::max(pathSize, JsonWrapper::compactStringSize(name.data(), name.data() + name.size()));
}

// The size of the largest answer the items can give, before any is worked
// on: every item's result holding the longer of the two names it may name
// (its data file, its signature file), the longest message and false.
// Counted, not written: {"key":[r1,...,rn]} and its line feed.
std::size_t largestAnswerBytes(const std::string& resultKey, const Json::Value& content) {
  std::size_t longestResult = 0;  // with an empty name, without a line feed
  for (const char* message : kItemMessages) {
    longestResult = std::max(longestResult, JsonWrapper::compactTextSize(failed("", message)) - 1);
  }
  const std::size_t emptyName = JsonWrapper::compactStringSize(nullptr, nullptr);
  Json::Value frame(Json::objectValue);
  frame[resultKey] = Json::Value(Json::arrayValue);
  std::size_t bytes = JsonWrapper::compactTextSize(frame) + content.size() - 1;  // the commas
  for (const Json::Value& item : content) {
    bytes += longestResult - emptyName + longerNameSize(item);
  }
  return bytes;
}

// Gives an item's signature file its name. A file already there gives way
// only to a signature of the same data: a signature (attached or detached)
// of the data file, which is neither the data file itself nor the item's
// "sourceFile" (hard links included). Anything else leaves it as it was and
// fails the item with the reason.
Json::Value publish(SignatureOutputFile& output, const std::string& path,
                    const std::string& outName, int dataFd, const std::string& sourceFile,
                    const char* notWritten) {
  const char* refusal = kOutputHoldsOther;
  const auto mayReplace = [&](int existingFd) {
    struct stat existing {};
    struct stat data {};
    struct stat source {};
    if (::fstat(existingFd, &existing) != 0) {
      refusal = kOutputUnreadable;
      return false;
    }
    if (::fstat(dataFd, &data) != 0) {
      refusal = kDataUnreadable;
      return false;
    }
    if (quori::sameFile(existing, data) ||
        (!sourceFile.empty() && ::stat(sourceFile.c_str(), &source) == 0 &&
         quori::sameFile(existing, source))) {
      refusal = kOutputIsInput;
      return false;
    }
    switch (ExistingSignature::check(existingFd, dataFd)) {
      case ExistingSignature::Verdict::SameData:
        return true;
      case ExistingSignature::Verdict::OtherData:
        refusal = kOutputHoldsOther;
        return false;
      case ExistingSignature::Verdict::FileUnreadable:
        refusal = kOutputUnreadable;
        return false;
      case ExistingSignature::Verdict::DataUnreadable:
        refusal = kDataUnreadable;
        return false;
    }
    return false;
  };
  switch (output.commit(mayReplace)) {
    case SignatureOutputFile::Commit::Written:
      return fileResult(outName, true, "OK");
    case SignatureOutputFile::Commit::Refused:
      return failed(path, refusal);
    case SignatureOutputFile::Commit::NotRegular:
      return failed(path, kOutputNotRegular);
    case SignatureOutputFile::Commit::Unreadable:
      return failed(path, kOutputUnreadable);
    case SignatureOutputFile::Commit::InHostFolder:
      return failed(path, kOutputInHostFolder);
    case SignatureOutputFile::Commit::Failed:
      break;
  }
  return failed(path, notWritten);
}

std::vector<unsigned char> download(const std::string& url) {
  net::HttpClientDownloader downloader(url);
  downloader.setMethod(0);
  std::istream& body = downloader.getStream();
  const net::ResponseInfo info = downloader.responseInfo();
  if (info.statusCode / 100 != 2) throw net::HostNotFoundException(std::to_string(info.statusCode));
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(body),
                                    std::istreambuf_iterator<char>());
}

}  // namespace

std::string SignFilesCommand::execute(Message* request) {
  CommandAnswer<Json::Value> answer(*this, CommandResponseGuard::Form::ErrorObjectWhenTextSet,
                                    Json::Value(Json::arrayValue));
  try {
    hostFolders_.emplace();
    masterContent_ = request->get(DictionaryFields::MASTER_CONTENT_FIELD);
    masterDecoded_ = false;
    const std::string url = request->get(DictionaryFields::URL_DOWNLOADP7S_FIELD);
    std::vector<unsigned char> downloaded;
    if (!url.empty()) downloaded = download(url);

    const RequestRoot requestRoot(*request);
    const Json::Value& root = requestRoot.get();
    const Json::Value* content = JsonWrapper::findMember(root, DictionaryFields::CONTENT_FIELD);
    if (!content || !content->isArray() || content->empty()) {
      endAction(ErrorIds::MALFORMED_LIST,
                "Lista de conteúdo contida na mensagem não contém alementos.");
    }
    // The whole list is looked at before any file is written.
    if (content->size() > kMaxRequestListElements) {
      endAction(ErrorIds::MALFORMED_LIST, kTooManyItems);
    }
    for (const Json::Value& item : *content) {
      if (!wellFormed(item)) endAction(ErrorIds::MALFORMED_LIST, kMalformedItem);
    }
    // An answer the browser would drop is refused before any file is written.
    const std::size_t largest = largestAnswerBytes(resultKey, *content);
    if (largest > QuoriApplication::getInstance()->largestAnswer()) {
      throw std::runtime_error(answerTooLargeText(largest));
    }
    for (const Json::Value& item : *content) answer.result.append(signFile(item, downloaded));
  } catch (const net::HostNotFoundException& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::DOWNLOAD_FAILED, answer.errorText);
    logInfo("Exception in SignFilesCommand::execute - Error - %v", answer.errorText);
    answer.failed = true;
  } catch (const ParamExceptionJsonFormat& e) {
    const Json::Value detail = e.getJson();
    response_ = detail;
    answer.errorText = detail["message"].asString();
    logInfo("Exception in SignFilesCommand::execute - Error - %v", std::string(e.what()));
    answer.failed = true;
  } catch (const std::exception& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::GENERAL_FAILURE, answer.errorText);
    logInfo("Exception in SignFilesCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (...) {
    answer.errorText = "Exception in SignFilesCommand::execute";
    makeError(ErrorIds::GENERAL_FAILURE, answer.errorText);
    logInfo("Exception in SignFilesCommand::execute - Error - %v", answer.errorText);
    answer.failed = true;
  }
  return "";
}

bool SignFilesCommand::decodeSignature(const std::string& value, std::vector<unsigned char>& out) {
  if (masterContent_.empty()) return base64_decode_strict(value, out);
  if (!masterDecoded_) {
    masterValid_ = base64_decode_strict(masterContent_, master_);
    masterDecoded_ = true;
  }
  out = master_;
  return masterValid_;
}

Json::Value SignFilesCommand::signFile(const Json::Value& item,
                                       const std::vector<unsigned char>& downloaded) {
  const std::string path = toAnsi(JsonWrapper::memberText(item, DictionaryFields::PATH_FIELD));
  const std::string outPutPath =
      toAnsi(JsonWrapper::memberText(item, DictionaryFields::OUT_PUT_PATH_FIELD));
  const std::string sourceFile =
      toAnsi(JsonWrapper::memberText(item, DictionaryFields::SOURCE_FILE_FIELD));
  const std::string value = JsonWrapper::memberText(item, DictionaryFields::VALUE_FIELD);
  const std::string type = JsonWrapper::memberText(item, DictionaryFields::TYPE_FIELD);
  const bool attached = type == DictionaryFields::ATTACHED_VALUE;
  const bool detached = type == DictionaryFields::DETACHED_VALUE;

  if (sourceFile.empty() && value.empty()) return failed(path, kNoSignature);
  if (!sourceFile.empty() && !exists(path)) return failed(path, kNoSourceFile);
  // Files are named whole: nothing depends on the folder the host was started in.
  if (!isAbsolute(path) || (!outPutPath.empty() && !isAbsolute(outPutPath)) ||
      (!sourceFile.empty() && !isAbsolute(sourceFile))) {
    return failed(path, kNotAbsolute);
  }
  if (!attached && !detached) return failed(path, kUnknownType);
  const std::string outName = outputName(path, outPutPath, attached);
  if (!hasSignatureName(outName)) return failed(path, kBadOutputName);
  // The keystore, the stores and the host itself are no place for a page's
  // file: judged here on the path, before the digest, and again on the
  // folder held open just before the file is named (SignatureOutputFile).
  if (hostFolders_->holds(quori::folderOf(outName))) return failed(path, kOutputInHostFolder);
  if (!SignatureOutputFile::targetIsReplaceable(outName)) return failed(path, kOutputNotRegular);

  const FileDescriptor data = FileDescriptor::openRegularForReading(path);
  if (!data.isOpen()) return failed(path, exists(path) ? kDataUnreadable : kNoSourceFile);
  // The limit as it has always been computed: in single precision, so a file
  // a few bytes short of 1 GiB counts as 1 GiB.
  if (attached && static_cast<float>(sizeOf(data)) / 1073741824.0 >= 1) {
    return failed(path, kTooLarge);
  }

  std::vector<unsigned char> signature;
  if (!downloaded.empty()) {
    signature = downloaded;  // "sourceFile" and "value" do not count then
  } else if (!sourceFile.empty()) {
    const FileDescriptor source = FileDescriptor::openRegularForReading(sourceFile);
    if (!source.isOpen() || !readWhole(source, kMaxSignatureFileSize, signature)) {
      return failed(path, kSourceUnreadable);
    }
  } else if (!decodeSignature(value, signature)) {
    return failed(path, kBadBase64);
  }
  if (signature.empty()) return failed(path, kEmptySignature);

  AttachedSignatureEncoder encoder(signature);
  if (encoder.state() == AttachedSignatureEncoder::State::NotDecodable) {
    return failed(path, kSignatureUndecodable);
  }
  if (encoder.state() == AttachedSignatureEncoder::State::NotSignedData) {
    return failed(path, kNotSignedData);
  }
  if (detached) return writeDetached(path, outName, sourceFile, data.get(), signature);
  signature.clear();
  signature.shrink_to_fit();
  return writeAttached(path, outName, sourceFile, data.get(), encoder);
}

Json::Value SignFilesCommand::writeDetached(const std::string& path, const std::string& outName,
                                            const std::string& sourceFile, int dataFd,
                                            const std::vector<unsigned char>& signature) {
  // The bytes given are written as they are, once they prove to be a
  // signature of the same data, as a file already at the output must be: one
  // that carries its content carries the data file itself.
  switch (ExistingSignature::check(signature, dataFd)) {
    case ExistingSignature::Verdict::SameData:
      break;
    case ExistingSignature::Verdict::DataUnreadable:
      return failed(path, kDataUnreadable);
    case ExistingSignature::Verdict::OtherData:
    case ExistingSignature::Verdict::FileUnreadable:
      return failed(path, kDigestMismatch);
  }
  SignatureOutputFile output(outName);
  if (!output.create()) return failed(path, kDetachedNotCreated);
  if (!output.write(signature.data(), signature.size())) return failed(path, kDetachedNotWritten);
  return publish(output, path, outName, dataFd, sourceFile, kDetachedNotWritten);
}

Json::Value SignFilesCommand::writeAttached(const std::string& path, const std::string& outName,
                                            const std::string& sourceFile, int dataFd,
                                            AttachedSignatureEncoder& encoder) {
  SignatureOutputFile output(outName);
  if (!output.create()) return failed(path, kAttachedNotCreated);
  const auto written =
      encoder.encode(dataFd, [&output](const unsigned char* bytes, std::size_t size) {
        return output.write(bytes, size);
      });
  switch (written) {
    case AttachedSignatureEncoder::Result::Written:
      break;
    case AttachedSignatureEncoder::Result::EncoderFailed:
      return failed(path, kEncoderFailed);
    case AttachedSignatureEncoder::Result::ReadFailed:
      return failed(path, kDataUnreadable);
    case AttachedSignatureEncoder::Result::WriteFailed:
      return failed(path, kAttachedNotWritten);
    case AttachedSignatureEncoder::Result::DigestMismatch:
      return failed(path, kDigestMismatch);
  }
  return publish(output, path, outName, dataFd, sourceFile, kAttachedNotWritten);
}

}  // namespace QuorivaneLibrary
