#include "keystore/RepoExportCertiCommand.h"

#include "ErrorIds.h"
#include "PrivateFiles.h"
#include "SecretWipe.h"
#include "UserFolders.h"
#include "Utf8Wide.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/QuoriApplication.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

namespace QuorivaneLibrary {

using quori::signer::ArchiveRepository;
using quori::signer::Certificate;
using quori::signer::ext::QuorivaneRepository;

namespace {

const LoggedFailures kFailures{"RepoExportCertiCommand",
                               "Exception in RepoExportCertiCommand::execute",
                               "Generic Exception in RepoExportCertiCommand::execute"};
const std::string kExtension = ".pfx";
constexpr std::size_t kMaxFileName = 255;   // bytes, with the extension
constexpr std::size_t kMaxProposal = 2047;  // the dialog buffer, without its terminator

bool isFolder(const std::string& path) {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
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
  return prefix + quori::cutAtCharacter(name, room) + kExtension;
}

std::string RepoExportCertiCommand::execute(Message* request) {
  std::wstring currentPassword;
  std::wstring exportPassword;
  const WipeOnExit wipe(currentPassword, exportPassword);
  answerOnKeystore(*this, kFailures, [&](QuorivaneRepository& keystore, Json::Value& result) {
    const Criteria criteria = Criteria::read(*request);

    currentPassword = askPin(currentPasswordPrompt(false), request->getJson(), EmptyEntry::Cancels);
    exportPassword =
        askNewPassword(true, "Entre com a senha do arquivo de exportação", "Confirme a senha", 0);

    // Files written for earlier matches stay when a later one fails.
    for (const Certificate& certificate : criteria.select(*this, keystore)) {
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
  });
  return "";
}

}  // namespace QuorivaneLibrary
