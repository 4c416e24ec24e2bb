#include "keystore/RepoExportCertiCommand.h"

#include "ErrorIds.h"
#include "PrivateFiles.h"
#include "SecretWipe.h"
#include "UserFolders.h"
#include "Utf8Wide.h"
#include "host/DialogPrompts.h"
#include "host/Message.h"
#include "host/QuoriApplication.h"
#include "keystore/ExportTargets.h"
#include "keystore/KeystoreActions.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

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

// The proposal for the file of a certificate with commonName in folder that
// differs from every one in proposed: proposedPath's, numbered from 1 when
// the plain one was made already; it joins proposed.
std::string distinctProposal(std::set<std::string>& proposed, const std::string& folder,
                             const std::string& commonName) {
  for (unsigned number = 0;; ++number) {
    std::string proposal = RepoExportCertiCommand::proposedPath(folder, commonName, number);
    if (proposed.insert(proposal).second) return proposal;
  }
}

}  // namespace

std::string RepoExportCertiCommand::proposedFolder() {
  const std::string desktop = quori::UserFolders::desktop();
  return isFolder(desktop) ? desktop : quori::UserFolders::profile();
}

std::string RepoExportCertiCommand::proposedPath(const std::string& folder,
                                                 const std::string& commonName, unsigned number) {
  std::string name = commonName;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c < 0x20 || c == 0x7F || (i == 0 && c == '.')) name[i] = '_';
  }
  const std::string tail =
      (number == 0 ? std::string() : " (" + std::to_string(number) + ")") + kExtension;
  std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::size_t room = kMaxFileName - tail.size();
  if (prefix.size() + 1 + tail.size() > kMaxProposal) {
    prefix.clear();  // a folder that leaves no room for a name is not proposed
  } else {
    room = std::min(room, kMaxProposal - prefix.size() - tail.size());
  }
  return prefix + quori::cutAtCharacter(name, room) + tail;
}

std::string RepoExportCertiCommand::execute(Message* request) {
  std::wstring currentPassword;
  std::wstring exportPassword;
  const WipeOnExit wipe(currentPassword, exportPassword);
  answerOnKeystore(*this, kFailures, [&](QuorivaneRepository& keystore, Json::Value& result) {
    const Criteria criteria = Criteria::read(*request);

    currentPassword = askPin(currentPasswordPrompt(false), *request, EmptyEntry::Cancels);
    exportPassword =
        askNewPassword(true, "Entre com a senha do arquivo de exportação", "Confirme a senha", 0);

    // Every selected entry is opened, on the keystore as it is under its
    // lock, before anything is asked or written.
    std::vector<Certificate> selected;
    std::vector<ArchiveRepository> archives;
    {
      const quori::signer::ext::KeystoreLock held = keystore.lockAndReload();
      selected = criteria.select(*this, keystore);
      for (const Certificate& certificate : selected) {
        archives.push_back(keystore.exportArchive(certificate, currentPassword));
        archives.back().installCertificate(certificate);
      }
    }
    // Entries sharing a common name are proposed files of their own.
    const std::string folder = proposedFolder();
    std::set<std::string> proposed;
    std::vector<std::string> paths;
    for (const Certificate& certificate : selected) {
      const std::string proposal = distinctProposal(proposed, folder, certificate.getCommonName());
      paths.push_back(QuoriApplication::getInstance()->getFilePath(proposal));
      if (paths.back().empty()) failWithErrorObject(ErrorIds::CANCELLED, "Operação Cancelada.");
    }
    // Every target is one file that can be named outside the host's own
    // folders, or nothing is written; their folders stay open until then.
    const ExportTargets targets = checkExportTargets(paths);
    // Each file made in memory, then written complete without a name, in
    // the folder judged, and readable by the user only; the files get their
    // names once all are written and their folders are judged again.
    quori::PrivateFiles::Batch files;
    for (std::size_t i = 0; i < archives.size(); ++i) {
      std::ostringstream bytes;
      archives[i].savePkcs12(exportPassword, bytes);
      const ExportTargets::Target& target = targets.targets()[i];
      files.writeAt(target.folder.get(), target.name, target.path, bytes.str());
    }
    targets.judgeAgain();
    files.publish();
    result = true;
  });
  return "";
}

}  // namespace QuorivaneLibrary
