#include "commands/DigestFilesCommand.h"

#include "Base64.h"
#include "ErrorIds.h"
#include "FileDescriptor.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "host/CommandResponseGuard.h"
#include "host/ConsoleIO.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/QuoriSignerFactory.h"
#include "host/RequestLimits.h"
#include "host/TextConversion.h"
#include "platform/ShortPath.h"

#include <cryptopp/cryptlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace QuorivaneLibrary {

namespace {

constexpr std::size_t kBlockSize = 1048576;
const char* const kNotExist = "not exist";

}  // namespace

std::string DigestFilesCommand::execute(Message* request) {
  CommandAnswer<Json::Value> answer(*this, CommandResponseGuard::Form::ErrorObjectWhenTextSet,
                                    Json::Value(Json::arrayValue));
  digests_.clear();
  try {
    // The list alone is copied, not the whole request (a page may add
    // anything beside it).
    const Json::Value files =
        JsonWrapper::memberValue(RequestRoot(*request).get(), DictionaryFields::FILES_FIELD);
    if (files.size() == 0) {
      throw ParamException("Lista de conteúdo contida na mensagem mal formatado.");
    }
    // A page may not make the host read without end.
    if (files.size() > kMaxRequestListElements) {
      throw std::length_error("Lista de arquivos contida na mensagem com mais de 1000 elementos.");
    }
    const std::string hashName = request->get(DictionaryFields::HASH_FIELD);
    for (Json::ArrayIndex i = 0; i < files.size(); ++i) {
      const Json::Value& name = files[i];
      // A number or a literal is no file name, even where the JSON library
      // would turn it into text.
      if (!name.isString()) throw std::invalid_argument("Type is not convertible to string");
      Json::Value fileResult(Json::objectValue);
      digestFile(name.asString(), hashName, fileResult);
      answer.result.append(fileResult);
    }
  } catch (const std::exception& e) {
    answer.errorText = e.what();
    makeError(ErrorIds::MALFORMED_LIST, answer.errorText);
    logInfo("Exception in DigestFilesCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (...) {
    makeError(ErrorIds::MALFORMED_LIST, "Exception in DigestFilesCommand::execute");
    logInfoText("Exception in DigestFilesCommand::execute");
    answer.failed = true;
  }
  // The files held go with the request.
  digests_.clear();
  return "";
}

bool DigestFilesCommand::digestFile(std::string fileName, std::string hashName,
                                    Json::Value& result) {
  const std::unique_ptr<CryptoPP::HashTransformation> hash(factory_->createHash(hashName));
  if (!hash) throw ParamException("Algorithm invalid");
  const std::string shortName = platform::shortPathName(toAnsi(fileName));
  result["file"] = shortName;
  // Regular files only: a pipe or device could block or never end.
  quori::FileDescriptor file = quori::FileDescriptor::openRegularForReading(shortName);
  if (!file.isOpen() && (errno == EMFILE || errno == ENFILE) && !digests_.empty()) {
    // No descriptor left for it: the files held are let go, their answers
    // with them (a file named again is then read again).
    digests_.clear();
    file = quori::FileDescriptor::openRegularForReading(shortName);
  }
  if (!file.isOpen()) {
    result["hash"] = kNotExist;
    return false;
  }
  // Read no further than the size the file had when it was opened: a file
  // that keeps growing would keep the host reading.
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) {
    result["hash"] = kNotExist;
    return false;
  }
  // A file named again (by the same name or another) is not read again: a
  // page may name one large file a thousand times. A file read is held, so a
  // file of the same device and inode is that file and no other.
  const DigestKey key{hashName, opened.st_dev, opened.st_ino};
  auto known = digests_.find(key);
  if (known == digests_.end()) {
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    std::string digest = readDigest(file.get(), size, *hash);
    known = digests_.emplace(key, Digest{std::move(digest), std::move(file)}).first;
  }
  result["hash"] = known->second.hash;
  return known->second.hash != kNotExist;
}

std::string DigestFilesCommand::readDigest(int file, std::uint64_t size,
                                           CryptoPP::HashTransformation& hash) {
  auto left = size;
  if (block_.size() != kBlockSize) block_.resize(kBlockSize);
  while (left > 0) {
    const ssize_t n =
        readSome(file, block_.data(),
                 static_cast<std::size_t>(std::min<std::uint64_t>(left, block_.size())));
    // A read error is no end of file: the digest would be of part of it.
    if (n < 0) return kNotExist;
    if (n == 0) break;
    hash.Update(block_.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  std::vector<unsigned char> digest(hash.DigestSize());
  hash.Final(digest.data());
  return base64_encode(digest.data(), static_cast<unsigned>(digest.size()));
}

}  // namespace QuorivaneLibrary
