/*
 * Runs the shared RequestCreationFlow with the subject and alternative name option off, handing it
 * this command and returning what the flow returns.
 */
#include "commands/CreateCSRCommand.h"

#include "commands/RequestCreationFlow.h"

namespace QuorivaneLibrary {

std::string CreateCSRCommand::execute(Message* request) {
  RequestCreationFlow::Options options;
  options.subjectAndSan = false;
  options.memoryFullText =
      "O dispositivo criptográfico não possui memória suficiente para efetuar a operação.";
  return RequestCreationFlow(*this, options).execute(request);
}

}  // namespace QuorivaneLibrary
