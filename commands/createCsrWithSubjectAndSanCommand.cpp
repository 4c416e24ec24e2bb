/*
 * Runs RequestCreationFlow with the subject and alternative names option switched on and a text of
 * its own for a full device, returning the flow's answer.
 */
#include "commands/createCsrWithSubjectAndSanCommand.h"

#include "commands/RequestCreationFlow.h"

namespace QuorivaneLibrary {

std::string createCsrWithSubjectAndSanCommand::execute(Message* request) {
  RequestCreationFlow::Options options;
  options.subjectAndSan = true;
  options.memoryFullText =
      "O dispositivo criptográfico não possui memória suficiente para efetuar a operação.";
  return RequestCreationFlow(*this, options).execute(request);
}

}  // namespace QuorivaneLibrary
