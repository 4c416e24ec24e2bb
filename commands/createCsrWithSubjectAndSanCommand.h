#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "createCsrWithSubjectAndSan": as "createCsr", with the request's subject from
// "subject" and its subject alternative names from "certificateExtension".
class createCsrWithSubjectAndSanCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
