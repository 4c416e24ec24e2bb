/*
 * Differs from the plain request command only in switching escrow on and in the spelling of the
 * memory-full text; both run the same RequestCreationFlow.
 */
#include "commands/CreateCSRWithVaultCertificateCommand.h"

#include "commands/RequestCreationFlow.h"

namespace QuorivaneLibrary {

std::string CreateCSRWithVaultCertificateCommand::execute(Message* request) {
  RequestCreationFlow::Options options;
  options.subjectAndSan = false;
  options.escrow = true;
  options.memoryFullText =
      "O dispositivo criptografico nao possui memoria suficiente para efetuar a operação.";
  return RequestCreationFlow(*this, options).execute(request);
}

}  // namespace QuorivaneLibrary
