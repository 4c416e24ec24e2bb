#include "commands/InstallCertificateCommand.h"

#include "PinPromptParams.h"
#include "PrivateFiles.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "UserFolders.h"
#include "commands/PendingKeyPair.h"
#include "host/CommandResponseGuard.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriOSUtility.h"
#include "host/TextConversion.h"
#include "platform/MessageBox.h"
#include "signer/ArchiveRepository.h"
#include "signer/BaseException.h"
#include "signer/Certificate.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateText.h"
#include "signer/HardwareRepository.h"
#include "signer/MemoryDeviceFullException.h"
#include "signer/PasswordText.h"
#include "signer/StoreMask.h"
#include "signer/SystemRepository.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace QuorivaneLibrary {

using quori::PrivateFiles;
using quori::signer::ArchiveRepository;
using quori::signer::Certificate;
using quori::signer::HardwareRepository;
using quori::signer::readRequestCertificate;

namespace {

const char* const kCancelled = "Operação cancelada.";
const char* const kMemoryFull =
    "O dispositivo criptográfico não possui memória suficiente paera efetuar a operação.";
const char* const kKeyPairMissing = "CSR não encontrada.";
const char* const kAlreadyInstalled = "Certificado já existe";

// The PKCS#11 module path and the password as the dialog and the backends
// hold them: 512 and 2048 units with the terminator.
constexpr std::size_t kModulePathUnits = 512;
constexpr std::size_t kPasswordUnits = 2048;
// Names tried for the PKCS#12 file on the desktop: "<alias>_out.pfx", then
// "<alias>_out (1).pfx" and so on.
constexpr int kOutputNames = 1000;

// Writes bytes, complete or not at all and never over an existing file, as
// "<alias>_out.pfx" on the desktop, or under the first free name
// "<alias>_out (N).pfx"; returns the path written.
std::string writeDesktopPkcs12(const std::string& alias, const std::string& bytes) {
  const std::string desktop = quori::UserFolders::desktop();
  // A folder of the user's: made when missing, never flushed when found.
  PrivateFiles::ensureFolder(desktop, desktop);
  for (int n = 0;; ++n) {
    const std::string path =
        desktop + "/" + alias + (n == 0 ? "_out.pfx" : "_out (" + std::to_string(n) + ").pfx");
    try {
      PrivateFiles::createExclusively(path, bytes);
      return path;
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::file_exists || n + 1 >= kOutputNames) throw;
    }
  }
}

// Logs a token out when a failure leaves the installation; what the logout
// answers then changes nothing.
class LogoutOnFailure {
 public:
  explicit LogoutOnFailure(HardwareRepository& token) : token_(token) {}
  ~LogoutOnFailure() {
    if (!armed_) return;
    try {
      token_.logout();
    } catch (...) {
      logInfoText("Exception in InstallCertificateCommand::execute - logout failed");
    }
  }
  LogoutOnFailure(const LogoutOnFailure&) = delete;
  LogoutOnFailure& operator=(const LogoutOnFailure&) = delete;
  void disarm() { armed_ = false; }

 private:
  HardwareRepository& token_;
  bool armed_ = true;
};

}  // namespace

InstallCertificateCommand::InstallCertificateCommand() {
  modulePath_.reserve(kModulePathUnits);
  password_.reserve(kPasswordUnits);
}

InstallCertificateCommand::~InstallCertificateCommand() { wipeSecret(password_); }

std::string InstallCertificateCommand::execute(Message* request) {
  // The password goes after the answer has been sent, whatever happened.
  struct WipePassword {
    std::wstring& password;
    ~WipePassword() { wipeSecret(password); }
  } wipe{password_};
  CommandAnswer<Json::Value> answer(*this, CommandResponseGuard::Form::Text, Json::Value(false));
  try {
    answer.result = run(request);
  } catch (const quori::signer::MemoryDeviceFullException&) {
    answer.errorText = kMemoryFull;
    answer.failed = true;
  } catch (const quori::signer::CertificateAdditionException& e) {
    answer.errorText = e.what();
    logInfo("Exception in InstallCertificateCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (const ParamExceptionJsonFormat&) {
    answer.errorText = kCancelled;
    logInfo("Exception in InstallCertificateCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (const std::exception& e) {
    answer.errorText = e.what();
    logInfo("Exception in InstallCertificateCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (...) {
    answer.errorText.clear();
    logInfoText("Exception in InstallCertificateCommand::execute");
    answer.failed = true;
  }
  return "";
}

bool InstallCertificateCommand::run(Message* request) {
  const std::string certificateText = request->get(DictionaryFields::CERTIFICATE_PEM_FIELD);
  if (certificateText.empty()) throw ParamException("certificatePem");
  const std::string kind = request->get(DictionaryFields::ISSUING_TYPE_FIELD);
  if (kind.empty()) throw ParamException("issuingType");
  const std::string alias = request->get(DictionaryFields::ALIAS_FIELD);
  if (alias.empty()) throw ParamException("alias");
  const std::string provider = request->get(DictionaryFields::PROVIDER_FIELD);

  const Certificate certificate = readRequestCertificate(certificateText);

  // The alias names files only for a software key pair; on a token it is a
  // label, any text. The dialog is told of the key pair file only when the
  // alias can name one.
  const bool software = kind == IssuingTypes::SOFTWARE;
  const bool fileAlias = PendingKeyPair::isValidAlias(alias);
  if (software && !fileAlias) throw std::invalid_argument(PendingKeyPair::kInvalidAliasText);
  const std::string keyPairPath = fileAlias ? PendingKeyPair::pathFor(alias) : std::string();
  if (software && !PrivateFiles::exists(keyPairPath)) throw std::invalid_argument(kKeyPairMissing);

  askPassword(request, kind, provider, keyPairPath);

  if (kind == IssuingTypes::HARDWARE) {
    installOnToken(certificate, provider);
    return true;
  }
  if (software) {
    installFromKeyPairFile(certificate, alias, keyPairPath);
    return true;
  }
  return false;
}

void InstallCertificateCommand::askPassword(Message* request, const std::string& kind,
                                            const std::string& provider,
                                            const std::string& keyPairPath) {
  const bool token = kind == IssuingTypes::HARDWARE;
  PinPromptParams params;
  params.applyPasswordPolicy = "false";
  params.passwordPolicy = "";
  params.validatePassword = "true";
  params.messageValidate = toAnsi(request->get(DictionaryFields::MESSAGE_VALIDATE_FIELD));
  if (params.messageValidate.empty()) params.messageValidate = "Senha incorreta";
  params.hideCancel = "false";
  params.repository = token ? RepositoryTypes::PKCS11 : RepositoryTypes::CAPI;
  params.provider = provider;
  params.showConfirmation = "false";
  params.messageShowConfirmation = "";
  params.messageLabel =
      token ? "Entre com o Senha:" : "Confirme novamente a senha de seu certificado:";
  params.pfxFile = keyPairPath;

  // An empty token PIN goes to the token as typed (PIN pads); an empty
  // password is a cancel.
  std::wstring typed =
      askPin(params, *request, token ? EmptyEntry::GoesAsTyped : EmptyEntry::Cancels);
  password_.assign(typed);
  wipeSecret(typed);
}

void InstallCertificateCommand::installOnToken(const Certificate& certificate,
                                               const std::string& provider) {
  // A longer path is refused rather than cut: the cut path may name another file.
  if (provider.empty() || provider.size() >= kModulePathUnits) throw ParamException("provider");
  modulePath_ = quori::signer::widenPassword(provider);
  HardwareRepository token(modulePath_);
  LogoutOnFailure logoutOnFailure(token);
  token.login(password_);

  const std::unique_ptr<quori::signer::CertificateDetail> wanted = certificate.getDetail();
  bool present = false;
  token.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& onToken) {
    const std::unique_ptr<quori::signer::CertificateDetail> detail = onToken.getDetail();
    if (detail->serialNumber == wanted->serialNumber && detail->issuerName == wanted->issuerName)
      present = true;
  });
  // A certificate outside the walk (a CA's) is found by the installation itself.
  if (present || !token.installCertificate(certificate)) {
    MessageBoxA(nullptr, "Certificado já existe.", "Aviso", MB_ICONINFORMATION);
    throw std::invalid_argument(kAlreadyInstalled);
  }
  logoutOnFailure.disarm();
  token.logout();
}

void InstallCertificateCommand::installFromKeyPairFile(const Certificate& certificate,
                                                       const std::string& alias,
                                                       const std::string& keyPairPath) {
  // The private key in the file is encrypted under the password.
  std::optional<PendingKeyPair::ReadFile> keyPair = PendingKeyPair::read(keyPairPath);
  if (!keyPair) throw std::invalid_argument(kKeyPairMissing);
  std::istringstream keyPairStream(std::move(keyPair->bytes));
  ArchiveRepository archive = ArchiveRepository::loadKeyPairPem(
      password_, keyPairStream, quori::signer::widenPassword(keyPairPath));

  // Only the key pair's own certificate completes it: a CA certificate or
  // another key's would leave a PKCS#12 file that cannot be written.
  bool joined = archive.installCertificate(certificate);
  if (joined) {
    try {
      joined = archive.getCertificate() == certificate;
    } catch (const quori::signer::BaseException&) {
      joined = false;
    }
  }
  if (!joined)
    throw quori::signer::CertificateAdditionException("Certificate not match in this archive");

  std::ostringstream pkcs12(std::ios::out | std::ios::binary);
  archive.savePkcs12(password_, pkcs12);
  const std::string written = writeDesktopPkcs12(alias, pkcs12.str());
  logInfo("InstallCertificateCommand::execute - PKCS#12 written to %v", written);

  quori::signer::SystemRepository().importPkcs12(archive, false);

  // The key pair now lives in the store and in the desktop file. Only the
  // file read goes: another host may have made a new key pair under the
  // same name meanwhile.
  try {
    if (!PendingKeyPair::removeIfStill(keyPairPath, *keyPair))
      logInfo("Key pair file already gone or made anew, left: %v", keyPairPath);
  } catch (const std::exception& e) {
    logInfo("Key pair file could not be removed: %v", e.what());
  }
}

}  // namespace QuorivaneLibrary
