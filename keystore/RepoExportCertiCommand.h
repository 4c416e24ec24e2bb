#pragma once

#include "host/Command.h"

#include <string>

namespace quori::signer {
class Certificate;
}

namespace QuorivaneLibrary {

// "repoExportCertificate": every keystore certificate that the request's
// "criteria" select is written with its private key into a PKCS#12 file that
// the user places with a file dialog (proposed: the desktop folder and the
// certificate's common name with ".pfx", numbered when an earlier file of
// the export was proposed the same). The user types the certificate's
// current password, then twice the password of the file. All the files are
// written, or none: every selected entry is opened with the current password
// before the first file dialog, the places chosen are checked together
// (checkExportTargets) before the first file is written, and no file gets its
// name before all of them are complete. Answers {"result":true}, or
// {"error": {"id", "message"}}, or {"error":"error"} (also when no
// certificate matched).
class RepoExportCertiCommand : public Command {
 public:
  std::string execute(Message* request) override;

  // The proposed path of a certificate's file: folder, "/", the common name
  // with "/", control characters and a leading "." made "_", then, unless
  // number is 0, " (number)", and ".pfx"; the file name at most 255 bytes and
  // the whole under 2048 bytes, the common name cut at a character boundary
  // of the UTF-8 text to make room for the rest. A folder that leaves no room
  // for a character of the name is left out.
  static std::string proposedPath(const std::string& folder, const std::string& commonName,
                                  unsigned number = 0);
  // The desktop folder when it exists, else the profile folder.
  static std::string proposedFolder();
};

}  // namespace QuorivaneLibrary
