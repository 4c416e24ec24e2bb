#include "FileDescriptor.h"
#include "ErrorIds.h"
#include "commands/SignFilesCommand.h"

#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "commands/AttachedSignatureEncoder.h"
#include "commands/SignatureOutputFile.h"
#include "commands/net/HostNotFoundException.h"
#include "commands/net/HttpClientDownloader.h"
#include "Base64.h"
#include "host/CommandResponseGuard.h"
#include "host/ConsoleIO.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/TextConversion.h"

#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace QuorivaneLibrary {

namespace {

const std::string kAttachedSuffix = ".attach.p7s";
const std::string kDetachedSuffix = ".detached.p7s";
// A signature read whole from a "sourceFile" for the attached form.
constexpr std::size_t kMaxSignatureFileSize = 64u << 20;
constexpr std::size_t kCopyBlock = 4096;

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
  bool failedFlag = false;
  Json::Value answer;
  std::string errorText;
  Json::Value result(Json::arrayValue);
  Message* out = nullptr;
  CommandResponseGuard guard(failedFlag, answer, *this, errorText, result, out,
                             CommandResponseGuard::Form::ErrorObjectWhenTextSet);
  try {
    masterContent_ = request->get(DictionaryFields::MASTER_CONTENT_FIELD);
    masterDecoded_ = false;
    const std::string url = request->get(DictionaryFields::URL_DOWNLOADP7S_FIELD);
    std::vector<unsigned char> downloaded;
    if (!url.empty()) downloaded = download(url);

    const Json::Value root = request->getJson();
    const Json::Value* content = root.find(DictionaryFields::CONTENT_FIELD.data(),
                                           DictionaryFields::CONTENT_FIELD.data() +
                                               DictionaryFields::CONTENT_FIELD.size());
    if (!content || !content->isArray() || content->empty()) {
      endAction(ErrorIds::MALFORMED_LIST, "Lista de conteúdo contida na mensagem não contém alementos.");
    }
    for (const Json::Value& item : *content) result.append(signFile(item, downloaded));
  } catch (const net::HostNotFoundException& e) {
    errorText = e.what();
    makeError(ErrorIds::DOWNLOAD_FAILED, errorText);
    logInfo("Exception in SignFilesCommand::execute - Error - %v", errorText);
    failedFlag = true;
  } catch (const ParamExceptionJsonFormat& e) {
    const Json::Value detail = e.getJson();
    response_ = detail;
    errorText = detail["message"].asString();
    logInfo("Exception in SignFilesCommand::execute - Error - %v", std::string(e.what()));
    failedFlag = true;
  } catch (const std::exception& e) {
    errorText = e.what();
    makeError(ErrorIds::GENERAL_FAILURE, errorText);
    logInfo("Exception in SignFilesCommand::execute - %v", errorText);
    failedFlag = true;
  } catch (...) {
    errorText = "Exception in SignFilesCommand::execute";
    makeError(ErrorIds::GENERAL_FAILURE, errorText);
    logInfo("Exception in SignFilesCommand::execute - Error - %v", errorText);
    failedFlag = true;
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
  const std::string outPutPath = toAnsi(JsonWrapper::memberText(item, DictionaryFields::OUT_PUT_PATH_FIELD));
  std::string sourceFile = toAnsi(JsonWrapper::memberText(item, DictionaryFields::SOURCE_FILE_FIELD));
  const std::string value = JsonWrapper::memberText(item, DictionaryFields::VALUE_FIELD);
  const std::string type = JsonWrapper::memberText(item, DictionaryFields::TYPE_FIELD);
  const bool attached = type == DictionaryFields::ATTACHED_VALUE;
  const bool detached = type == DictionaryFields::DETACHED_VALUE;

  if (sourceFile.empty() && value.empty()) return failed(path, kNoSignature);
  if (!sourceFile.empty() && !exists(path)) return failed(path, kNoSourceFile);
  if (attached) {
    // The limit as it has always been computed: in single precision, so a
    // file a few bytes short of 1 GiB counts as 1 GiB.
    const auto size = std::filesystem::file_size(path);  // a missing file ends the action
    if (static_cast<float>(size) / 1073741824.0 >= 1) return failed(path, kTooLarge);
  }
  if (!attached && !detached) return failed(path, kUnknownType);

  std::vector<unsigned char> signature;
  if (!downloaded.empty()) {
    signature = downloaded;
    sourceFile.clear();
  } else if (sourceFile.empty() && !decodeSignature(value, signature)) {
    return failed(path, kBadBase64);
  }

  if (detached) {
    const std::string outName = outPutPath.empty() ? path + kDetachedSuffix : outPutPath;
    return writeDetached(path, outName, sourceFile, signature);
  }
  const std::string outName = outPutPath.empty() ? path + kAttachedSuffix : outPutPath;
  try {
    return writeAttached(path, outName, sourceFile, std::move(signature));
  } catch (const std::exception& e) {
    return failed(path, e.what());
  }
}

Json::Value SignFilesCommand::writeDetached(const std::string& path, const std::string& outName,
                                            const std::string& sourceFile,
                                            const std::vector<unsigned char>& signature) {
  // The data file itself is never read: the signature is written as it is.
  FileDescriptor source;
  if (!sourceFile.empty()) {
    source = FileDescriptor::openRegularForReading(sourceFile);
    if (!source.isOpen()) return failed(path, kSourceUnreadable);
  }
  SignatureOutputFile output(outName);
  if (!output.create()) return failed(path, kDetachedNotCreated);
  if (source.isOpen()) {
    unsigned char block[kCopyBlock];
    for (;;) {
      const ssize_t n = readSome(source.get(), block, sizeof block);
      if (n < 0) return failed(path, kSourceUnreadable);
      if (n == 0) break;
      if (!output.write(block, static_cast<std::size_t>(n))) return failed(path, kDetachedNotWritten);
    }
  } else if (!output.write(signature.data(), signature.size())) {
    return failed(path, kDetachedNotWritten);
  }
  if (!output.commit()) return failed(path, kDetachedNotWritten);
  return fileResult(outName, true, "OK");
}

Json::Value SignFilesCommand::writeAttached(const std::string& path, const std::string& outName,
                                            const std::string& sourceFile,
                                            std::vector<unsigned char> signature) {
  if (!sourceFile.empty()) {
    const FileDescriptor source = FileDescriptor::openRegularForReading(sourceFile);
    if (!source.isOpen() || !readWhole(source, kMaxSignatureFileSize, signature)) {
      return failed(path, kSourceUnreadable);
    }
  }
  if (signature.empty()) endAction(ErrorIds::GENERAL_FAILURE, "Assinatura inexistente.");

  AttachedSignatureEncoder encoder(signature);
  signature.clear();
  signature.shrink_to_fit();
  if (encoder.state() == AttachedSignatureEncoder::State::NotDecodable) {
    return failed(path, kSignatureUndecodable);
  }
  if (encoder.state() == AttachedSignatureEncoder::State::NotSignedData) {
    endAction(ErrorIds::UNUSABLE_ENCODING, "falha create signed data.");
  }

  const FileDescriptor data = FileDescriptor::openRegularForReading(path);
  if (!data.isOpen()) return failed(path, kDataUnreadable);
  SignatureOutputFile output(outName);
  if (!output.create()) return failed(path, kAttachedNotCreated);
  const auto written = encoder.encode(data.get(), [&output](const unsigned char* bytes, std::size_t size) {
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
  if (!output.commit()) return failed(path, kAttachedNotWritten);
  return fileResult(outName, true, "OK");
}

}  // namespace QuorivaneLibrary
