#include "keystore/RepoExportCertiCommand.h"

#include "ErrorIds.h"
#include "PrivateFiles.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "SecretWipe.h"
#include "UserFolders.h"
#include "host/CommandResponseGuard.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/ParamExceptionJsonFormat.h"
#include "host/QuoriApplication.h"
#include "host/QuoriSignerFactory.h"
#include "host/RepositoryHolder.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/StoreMask.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace QuorivaneLibrary {

using quori::signer::ArchiveRepository;
using quori::signer::Certificate;

namespace {

const char* const kLogLine = "Exception in RepoExportCertiCommand::execute - %v";
const std::string kExtension = ".pfx";
constexpr std::size_t kMaxFileName = 255;   // bytes, with the extension
constexpr std::size_t kMaxProposal = 2047;  // the dialog buffer, without its terminator

bool isFolder(const std::string& path) {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The longest start of text of at most limit bytes that does not end inside a
// UTF-8 sequence.
std::string cutAtCharacter(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string RepoExportCertiCommand::proposedFolder() {
  const std::string desktop = quori::UserFolders::desktop();
  return isFolder(desktop) ? desktop : quori::UserFolders::profile();
}

std::string RepoExportCertiCommand::proposedPath(const std::string& folder,
                                                 const std::string& commonName) {
  std::string name = commonName;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c < 0x20 || c == 0x7F || (i == 0 && c == '.')) name[i] = '_';
  }
  std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::size_t room = kMaxFileName - kExtension.size();
  if (prefix.size() + 1 + kExtension.size() > kMaxProposal) {
    prefix.clear();  // a folder that leaves no room for a name is not proposed
  } else {
    room = std::min(room, kMaxProposal - prefix.size() - kExtension.size());
  }
  return prefix + cutAtCharacter(name, room) + kExtension;
}

std::string RepoExportCertiCommand::execute(Message* request) {
  bool failed = false;
  Json::Value answer;
  std::string errorText;
  Json::Value result;
  Message* out = nullptr;
  response_ = Json::Value();
  std::wstring currentPassword;
  std::wstring exportPassword;
  const WipeOnExit wipe(currentPassword, exportPassword);
  RepositoryHolder repository("RepoExportCertiCommand");
  CommandResponseGuard guard(failed, answer, *this, errorText, result, out,
                             CommandResponseGuard::Form::ErrorObjectUnlessEmpty);
  try {
    repository.reset(factory_->createRepository(RepositoryTypes::REPO, ""));
    quori::signer::ext::QuorivaneRepository& keystore = asKeystore(*repository);
    const Criteria criteria = Criteria::read(*request);

    currentPassword = askPin(currentPasswordPrompt(false), request->getJson(), EmptyEntry::Cancels);
    exportPassword =
        askNewPassword(true, "Entre com a senha do arquivo de exportação", "Confirme a senha", 0);

    std::vector<Certificate> matching;
    keystore.forEachCertificate(quori::signer::STORE_PERSONAL, [&](const Certificate& certificate) {
      if (criteria.matches(*this, certificate)) matching.push_back(certificate);
    });
    if (matching.empty()) throw quori::signer::CertificateNotFoundException(criteria.describe());
    // Files written for earlier matches stay when a later one fails.
    for (const Certificate& certificate : matching) {
      keystore.loginCertificate(certificate, currentPassword);
      const std::string proposal = proposedPath(proposedFolder(), certificate.getCommonName());
      const std::string path = QuoriApplication::getInstance()->getFilePath(proposal);
      if (path.empty()) failWithErrorObject(ErrorIds::CANCELLED, "Operação Cancelada.");
      ArchiveRepository archive = keystore.exportArchive(certificate, currentPassword);
      archive.installCertificate(certificate);
      // Made in memory, then written complete or not at all, readable by the
      // user only.
      std::ostringstream bytes;
      archive.savePkcs12(exportPassword, bytes);
      quori::PrivateFiles::writeAtomically(path, bytes.str());
    }
    result = true;
  } catch (const ParamExceptionJsonFormat& e) {
    response_ = e.getJson();
    logInfo(kLogLine, e.what());
    failed = true;
  } catch (const std::exception& e) {
    logInfo(kLogLine, e.what());
    failed = true;
  } catch (...) {
    makeError(ErrorIds::GENERAL_FAILURE, "Exception in RepoExportCertiCommand::execute");
    logInfoText("Generic Exception in RepoExportCertiCommand::execute");
    failed = true;
  }
  return "";
}

}  // namespace QuorivaneLibrary
