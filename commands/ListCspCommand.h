#pragma once

#include "host/Command.h"

#include <string>
#include <vector>

namespace QuorivaneLibrary {

// "listCsp": the registered cryptographic service providers, [{"provider":
// name}, ...] in registry order; with "csps" (names separated by ";") only
// the providers whose full name occurs in one of its pieces. None answers
// "error".
class ListCspCommand : public Command {
 public:
  std::string execute(Message* request) override;

  // The names of the provider registry key's subkeys that the filter selects.
  virtual std::vector<std::string> listProviders();

 protected:
  std::string providerFilter;
};

}  // namespace QuorivaneLibrary
