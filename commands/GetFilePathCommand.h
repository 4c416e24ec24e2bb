#pragma once

#include "host/Command.h"

namespace QuorivaneLibrary {

// "getFilePath": lets the user choose one file, or several ("multiple" exactly
// "true"), and answers {"path": the folder, "files": [each chosen file]}.
// The folder is answered in its short form (the text itself while it exists,
// else ""), ending in "/"; each file is that folder followed by its name, a
// file from another folder keeping its own. "files" is null when no name was
// chosen. Cancelling answers "Operação cancelada.".
class GetFilePathCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
