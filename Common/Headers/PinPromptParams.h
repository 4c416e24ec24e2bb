// The record of one "getPin" dialog command: a Command that asks for an
// existing PIN or password fills one and hands it to
// QuoriApplication::executeCommand.
#pragma once

#include <array>
#include <string>

namespace QuorivaneLibrary {

struct PinPromptParams {
  std::string action = "getPin";
  std::string applyPasswordPolicy;
  std::string passwordPolicy;
  std::string validatePassword;
  std::string messageValidate;
  std::string hideCancel;
  std::string repository;
  std::string provider;
  std::string showConfirmation;
  std::string messageShowConfirmation;
  std::string messageLabel;
  std::string pfxFile;

  // The twelve texts in the order the dialog command takes them.
  std::array<std::string, 12> texts() const {
    return {action,           applyPasswordPolicy,
            passwordPolicy,   validatePassword,
            messageValidate,  hideCancel,
            repository,       provider,
            showConfirmation, messageShowConfirmation,
            messageLabel,     pfxFile};
  }
};

}  // namespace QuorivaneLibrary
