#pragma once

#include "host/Command.h"

namespace QuorivaneLibrary {

// "getDownload": the user's download directory, the registry's "Default
// Download Directory" of Internet Explorer as stored, else the documents
// folder.
class getDownloadDirectoryFromIECommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
