// The record of one "getPinWithConfirmation" dialog command: the Commands that
// let the user choose a new password fill one and hand it to
// QuoriApplication::executeCommand.
#pragma once

#include <array>
#include <string>

namespace QuorivaneLibrary {

struct PinConfirmationPromptParams {
  std::string action = "getPinWithConfirmation";
  std::string applyPasswordPolicy;
  std::string msgApplyPasswordPolicy;
  std::string passwordPolicy;
  std::string hideCancel;
  std::string messageLabel;
  std::string messageLabel2;

  // The seven texts in the order the dialog command takes them.
  std::array<std::string, 7> texts() const {
    return {action,     applyPasswordPolicy, msgApplyPasswordPolicy, passwordPolicy,
            hideCancel, messageLabel,        messageLabel2};
  }
};

}  // namespace QuorivaneLibrary
