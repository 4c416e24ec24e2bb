/*
 * Turns one request into a new RSA key pair and a certificate request for it, and answers with the
 * result or an error text. execute wraps the run: it calls create, maps what create throws to an
 * error answer, sends that answer and then releases the repository. create works in a fixed order:
 * refusals that need no user, the password dialog, login, key generation, the size check of the
 * finished answer, and last the file that keeps a software key. repository_ and logoutAtEnd_ carry
 * the open session from create to release, which also runs from the destructor.
 */
#include "commands/RequestCreationFlow.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <utility>
#include <vector>

#include "Base64.h"
#include "ErrorIds.h"
#include "PinConfirmationPromptParams.h"
#include "PinPromptParams.h"
#include "PrivateFiles.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "commands/PendingKeyPair.h"
#include "host/Command.h"
#include "host/DialogPrompts.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/ParseException.h"
#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"
#include "host/Receiver.h"
#include "host/RequestLimits.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateRequest.h"
#include "signer/CryptoProcessEncryption.h"
#include "signer/HardwareRepository.h"
#include "signer/MemoryDeviceFullException.h"
#include "signer/PasswordText.h"
#include "signer/RepositoryAccessException.h"

namespace QuorivaneLibrary {

using quori::signer::Bytes;
using quori::signer::Certificate;
using quori::signer::CertificateRequest;
using quori::signer::SubjectAltNameEntry;
using quori::signer::SubjectEntry;

namespace {

const char* const kCancelled = "Operação cancelada.";
// A pending key pair is the only copy of its private key: it is never replaced.
const char* const kPendingKeyPairExists = "Já existe uma CSR pendente para este alias.";
// Stands in when an escrow request names no cipher; it then passes through the same envelopeCipher
// call as a name from the request.
const char* const kDefaultCipher = "aes-128-cbc";
// The lookaheads ask for a lower-case letter, an upper-case letter and a digit, and the tail for 8
// to 12 characters: "Abcdef12" matches, "abcdef12" does not. The pattern is handed to the
// new-password dialog and not matched here.
const char* const kPasswordPolicy = "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";

// The elements of an array member of the request; none when it is missing.
const Json::Value& arrayMember(const Json::Value& object, const std::string& key) {
  // Static because the function returns a reference: a local empty array would be gone before the
  // caller's loop reads it.
  static const Json::Value none(Json::arrayValue);
  const Json::Value* member = JsonWrapper::findMember(object, key);
  if (member == nullptr || member->isNull()) return none;
  // A wrong type is refused rather than read as empty; execute passes this text on as the error
  // answer.
  if (!member->isArray()) throw std::runtime_error("\"" + key + "\" is not an array");
  return *member;
}

// A text member of an entry ("" when missing); numbers and booleans are
// converted, other values fail in the JSON library.
std::string entryText(const Json::Value& entry, const std::string& key) {
  return entry[key].asString();
}

std::vector<SubjectEntry> subjectEntries(const Json::Value& root) {
  std::vector<SubjectEntry> entries;
  for (const Json::Value& item : arrayMember(root, DictionaryFields::SUBJECT_FIELD)) {
    // The braces fill the entry by position, so the order field, type, content must match the
    // order of SubjectEntry's members.
    entries.push_back({entryText(item, DictionaryFields::EXTENSION_FIELD_FIELD),
                       entryText(item, DictionaryFields::EXTENSION_TYPE_FIELD),
                       entryText(item, DictionaryFields::EXTENSION_CONTENT_FIELD)});
  }
  return entries;
}

// The "san" entries of every "certificateExtension" element, one flat list in order.
std::vector<SubjectAltNameEntry> alternativeNameEntries(const Json::Value& root) {
  std::vector<SubjectAltNameEntry> entries;
  for (const Json::Value& extension :
       arrayMember(root, DictionaryFields::CERTIFICATE_EXTENSION_FIELD)) {
    // An extension without "san" adds nothing: three extensions with 2, 0 and 1 names give a list
    // of 3.
    for (const Json::Value& san : arrayMember(extension, DictionaryFields::SAN_FIELD)) {
      SubjectAltNameEntry entry;
      entry.field = entryText(san, DictionaryFields::EXTENSION_FIELD_FIELD);
      entry.type = entryText(san, DictionaryFields::EXTENSION_TYPE_FIELD);
      entry.OIDContent = entryText(san, DictionaryFields::EXTENSION_OID_CONTENT_FIELD);
      entry.content = entryText(san, DictionaryFields::EXTENSION_CONTENT_FIELD);
      for (const Json::Value& item :
           arrayMember(san, DictionaryFields::EXTENSION_DIRECTORY_NAME_LIST_FIELD)) {
        // The middle member stays empty: a type given inside a directory name item is not read.
        entry.directoryNameList.push_back(
            {entryText(item, DictionaryFields::EXTENSION_FIELD_FIELD), "",
             entryText(item, DictionaryFields::EXTENSION_CONTENT_FIELD)});
      }
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// Lets the crypto library read a key's bytes where they lie, without a copy
// that could not be wiped.
class ByteSource : public std::streambuf {
 public:
  // Sets the read area directly on the vector's memory, so the vector must outlive this object and
  // must not be resized meanwhile. No refill is defined, so reading past the last byte, or from an
  // empty vector, reports end of file.
  explicit ByteSource(Bytes& bytes) {
    char* begin = reinterpret_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
};

// Wipes a key's bytes when it goes.
struct WipedBytes {
  Bytes bytes;
  // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
  // away. As a destructor it also runs when encryption throws.
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The envelope of the archive's new private key for the escrow certificate.
std::string encryptPrivateKey(const quori::signer::ArchiveRepository& archive,
                              const Certificate& recipient, const std::string& cipherName) {
  // The declaration order matters: locals are destroyed in reverse, so the stream and its buffer
  // go before the bytes they point into are wiped and freed.
  WipedBytes key{archive.getPrivateKeyDer()};
  ByteSource source(key.bytes);
  std::istream input(&source);
  std::ostringstream output;
  quori::signer::encryptCmsForCertificate(recipient, input, output, cipherName);
  const std::string envelope = output.str();
  return base64_encode(reinterpret_cast<const unsigned char*>(envelope.data()),
                       static_cast<unsigned>(envelope.size()));
}

// Writes the key pair under the password to a new file: complete or absent,
// never over an existing one.
void savePendingKeyPair(const quori::signer::ArchiveRepository& archive,
                        const std::wstring& password, const std::string& path) {
  // The PEM text is completed in memory first, so a failure while producing it happens before a
  // file is created.
  std::ostringstream pem;
  archive.saveKeyPairPem(password, pem);
  try {
    PendingKeyPair::create(path, pem.str());
  } catch (const std::system_error& e) {
    // create has already looked for the file, but another process may have made it while the
    // dialog was open. That late collision gets the same text as the early one; other system
    // errors keep their own.
    if (e.code() == std::errc::file_exists) throw std::runtime_error(kPendingKeyPairExists);
    throw;
  }
}

}  // namespace

// The command is held by reference and must outlive the flow.
RequestCreationFlow::RequestCreationFlow(Command& command, Options options)
    : command_(command), options_(std::move(options)) {}

// Harmless after execute, since release leaves nothing for a second call to do.
RequestCreationFlow::~RequestCreationFlow() { release(); }

std::string RequestCreationFlow::execute(Message* request) {
  Json::Value answer(Json::objectValue);
  try {
    // The right side of the assignment is evaluated first (C++17), so when create throws, no empty
    // result member is left beside the error.
    answer[command_.resultKey] = create(request);
  } catch (const quori::signer::MemoryDeviceFullException&) {
    answer[command_.errorKey] = options_.memoryFullText;
  } catch (const quori::signer::CertificateAdditionException& e) {
    answer[command_.errorKey] = e.what();
  } catch (const quori::signer::RepositoryAccessException&) {
    answer[command_.errorKey] = "Invalid password";
  } catch (const std::invalid_argument&) {
    answer[command_.errorKey] = quori::signer::kInvalidKeyLength;
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // An exception without text still yields a non-empty error.
    answer[command_.errorKey] = text.empty() ? "error" : text;
  } catch (const ParamExceptionJsonFormat&) {
    answer[command_.errorKey] = kCancelled;
  } catch (const ParseException&) {
    answer[command_.errorKey] = kCancelled;  // a dialog reply that is no JSON object
  } catch (...) {
    answer[command_.errorKey] = "error";
  }

  std::string text;
  try {
    Message* message = command_.toMessage(answer);
    // The text is taken before the message is handed over, so the message is not touched after
    // send. Without a receiver the text is still returned.
    text = message->toString();
    if (Receiver* receiver = command_.receiver()) receiver->send(message);
  } catch (...) {
    // An empty return therefore means that building or sending the answer failed.
    text.clear();
  }
  release();
  return text;
}

Json::Value RequestCreationFlow::create(Message* request) {
  const std::string alias = request->get(DictionaryFields::ALIAS_FIELD);
  std::string kind = IssuingTypes::SOFTWARE;
  unsigned keyBits = 0;
  // Filled in the escrow branch alone; the later dereference is guarded by the same option.
  std::optional<Certificate> vault;
  std::string cipherName;

  // Everything that can be refused is refused before the user is asked.
  if (options_.escrow) {
    const std::string vaultText = request->get(DictionaryFields::VAULT_CERTIFICATE_BASE64_FIELD);
    if (vaultText.empty()) throw std::invalid_argument("vaultCertificateBase64");
    cipherName = request->get(DictionaryFields::CIPHER_ALGORITHM_FIELD);
    if (cipherName.empty()) cipherName = kDefaultCipher;
    keyBits =
        quori::signer::parseRequestKeyLength(request->get(DictionaryFields::KEY_LENGTH_FIELD));
    vault.emplace(vaultText);
    // This call and the next are made for what they refuse: an unusable cipher or recipient
    // certificate should stop the request here, not after a key has been generated.
    quori::signer::envelopeCipher(cipherName);
    quori::signer::checkEnvelopeRecipient(*vault);
  } else {
    keyBits =
        quori::signer::parseRequestKeyLength(request->get(DictionaryFields::KEY_LENGTH_FIELD));
    kind = request->get(DictionaryFields::ISSUING_TYPE_FIELD);
    // The match is exact and there is no default: outside escrow, an empty kind is refused as
    // well.
    if (kind != IssuingTypes::HARDWARE && kind != IssuingTypes::SOFTWARE) {
      throw ParamExceptionJsonFormat(
          command_.makeError(ErrorIds::UNSUPPORTED_REPOSITORY, "Repositório não suportado"));
    }
  }
  std::string keyPairPath;
  if (kind == IssuingTypes::SOFTWARE) {
    // The alias becomes part of a file name, so it is checked before the path is built from it. A
    // token request does not pass through this check.
    if (!PendingKeyPair::isValidAlias(alias))
      throw std::runtime_error(PendingKeyPair::kInvalidAliasText);
    keyPairPath = PendingKeyPair::pathFor(alias);
    if (quori::PrivateFiles::exists(keyPairPath)) throw std::runtime_error(kPendingKeyPairExists);
  }

  std::wstring password = askPassword(request, kind);
  // Holds a reference and is declared right after the password, so the text is wiped while it
  // still exists, on return as well as on a throw from the steps below.
  struct Wipe {
    std::wstring& text;
    ~Wipe() { wipeSecret(text); }
  } wipe{password};

  const std::string provider =
      options_.escrow ? "" : request->get(DictionaryFields::PROVIDER_FIELD);
  repository_.reset(command_.factory()->createRepository(kind, provider));
  // Set before login, so a logout is attempted even if login throws; release tolerates its
  // failure.
  logoutAtEnd_ = kind == IssuingTypes::HARDWARE;
  repository_->login(password);
  // Shorter keys skip the question: 1024 bits goes straight on, while 2048 is refused if the token
  // reports size class 1. A repository that is not a HardwareRepository is not asked.
  if (kind == IssuingTypes::HARDWARE && keyBits >= 2048) {
    auto* token = dynamic_cast<quori::signer::HardwareRepository*>(repository_.get());
    if (token != nullptr && token->getRsaKeySizeClass() == 1) {
      throw std::invalid_argument("Key length not suported by hardware version.");
    }
  }

  std::vector<SubjectEntry> subject;
  std::vector<SubjectAltNameEntry> alternativeNames;
  if (options_.subjectAndSan) {
    // The parsed root is needed just within this block: the entries hold their own copies of the
    // texts.
    const RequestRoot root(*request);
    subject = subjectEntries(root.get());
    if (subject.empty()) throw std::invalid_argument("Subject nao fornecido");
    alternativeNames = alternativeNameEntries(root.get());
  }

  // A request whose answer the caller could not take is refused before its
  // key pair exists (a token keeps what it generates); the envelope, not
  // known yet, is counted below.
  checkAnswerFits(resultOf("", ""),
                  quori::signer::csrBase64Length(subject, alternativeNames, keyBits));

  const std::wstring label = quori::signer::widenPassword(alias);
  const CertificateRequest csr =
      options_.subjectAndSan ? repository_->createCsr(label, subject, alternativeNames, keyBits)
                             : repository_->createDefaultCsr(label, keyBits);

  // A borrowed pointer into repository_, not to be deleted. It stays null for a token, which is
  // how the save step below knows there is no key file to write.
  const quori::signer::ArchiveRepository* archive = nullptr;
  std::string envelope;
  if (kind == IssuingTypes::SOFTWARE) {
    archive = dynamic_cast<const quori::signer::ArchiveRepository*>(repository_.get());
    if (archive == nullptr) throw std::runtime_error("The software repository holds no key pair");
    if (options_.escrow) envelope = encryptPrivateKey(*archive, *vault, cipherName);
  }
  // The answer is made first: a failure, or an answer the caller could not
  // take, leaves no pending key pair behind.
  Json::Value result = resultOf(quori::signer::csrToBase64(csr), envelope);
  checkAnswerFits(result, 0);
  // If writing fails, the exception replaces the finished result, so the caller does not receive a
  // request whose key was not kept.
  if (archive != nullptr) savePendingKeyPair(*archive, password, keyPairPath);
  return result;
}

Json::Value RequestCreationFlow::resultOf(const std::string& csr,
                                          const std::string& envelope) const {
  // Outside escrow the result is a bare string and the envelope argument is ignored.
  if (!options_.escrow) return Json::Value(csr);
  Json::Value result(Json::objectValue);
  result["csr"] = csr;
  result["encryptDocument"] = envelope;
  return result;
}

// Measures the whole answer, wrapper included: compact text of 13 bytes with 1400 characters to
// come counts as 1413. A size exactly at the limit passes. create calls it twice, first with an
// estimate and empty texts, then with the real result and 0.
void RequestCreationFlow::checkAnswerFits(const Json::Value& result, std::size_t moreBase64) const {
  Json::Value answer(Json::objectValue);
  answer[command_.resultKey] = result;
  // Base64 is written as it is, one byte per character.
  const std::size_t bytes = JsonWrapper::toCompactText(answer).size() + moreBase64;
  if (bytes > QuoriApplication::getInstance()->largestAnswer()) {
    throw std::runtime_error(answerTooLargeText(bytes));
  }
}

// A token already has its PIN, so it is asked for once; a software key gets a new password, which
// is entered and confirmed.
std::wstring RequestCreationFlow::askPassword(Message* request, const std::string& kind) {
  if (kind == IssuingTypes::HARDWARE) {
    PinPromptParams params;
    params.applyPasswordPolicy = "false";
    params.passwordPolicy = "";
    params.validatePassword = "true";
    params.messageValidate = request->get(DictionaryFields::MESSAGE_VALIDATE_FIELD);
    if (params.messageValidate.empty()) params.messageValidate = "Senha incorreta";
    params.hideCancel = "false";
    params.repository = RepositoryTypes::PKCS11;
    // The same request field later selects the repository, so the dialog and the login refer to
    // the same provider.
    params.provider = request->get(DictionaryFields::PROVIDER_FIELD);
    params.showConfirmation = "false";
    params.messageShowConfirmation = "";
    params.messageLabel = "Entre com o Senha:";
    params.pfxFile = "";
    // An empty PIN goes to the token as typed (PIN pads).
    return askPin(params, *request, EmptyEntry::GoesAsTyped);
  }
  PinConfirmationPromptParams params;
  params.applyPasswordPolicy = "false";
  params.msgApplyPasswordPolicy = "";
  params.passwordPolicy = kPasswordPolicy;
  params.hideCancel = "false";
  params.messageLabel = "Cadastre a senha de seu certificado:";
  params.messageLabel2 = "Confirme o Senha:";
  // An empty new password protects nothing.
  return askPin(params, *request, EmptyEntry::Cancels);
}

// Logs out while the repository still exists, then destroys it. Exceptions are swallowed because
// this runs in the destructor and at the end of execute, which promises not to throw.
void RequestCreationFlow::release() {
  if (repository_ && logoutAtEnd_) {
    try {
      repository_->logout();
    } catch (...) {
      // A token that was never logged in refuses the logout; the session is closed all the same.
    }
  }
  // Clearing both members makes a repeated call a no-op.
  logoutAtEnd_ = false;
  repository_.reset();
}

}  // namespace QuorivaneLibrary
