/*
 * Turns a PKCS#11 return value into two texts: what() for users and logText() with the function
 * and source position. The constructors delegate in a chain, from call site to shown name to plain
 * text, and the site fields are filled last. An exception made without a site gives the same text
 * both ways.
 */
#include "signer/HardwareException.h"

#include <cctype>
#include <map>

namespace quori::signer {

namespace {

const std::map<CK_RV, const char*>& namedReturnValues() {
  // Built on the first call and shared afterwards; initialization of a local static is
  // thread-safe.
  static const std::map<CK_RV, const char*> names = {
      {0x02, "CKR_HOST_MEMORY"},
      {0x05, "CKR_GENERAL_ERROR"},
      {0x06, "CKR_FUNCTION_FAILED"},
      {0x07, "CKR_ARGUMENTS_BAD"},
      {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
      {0x11, "CKR_ATTRIBUTE_SENSITIVE"},
      {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
      {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
      {0x30, "CKR_DEVICE_ERROR"},
      {0x31, "CKR_DEVICE_MEMORY"},
      {0x32, "CKR_DEVICE_REMOVED"},
      {0x50, "CKR_FUNCTION_CANCELED"},
      {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
      {0x60, "CKR_KEY_HANDLE_INVALID"},
      {0x62, "CKR_KEY_SIZE_RANGE"},
      {0x63, "CKR_KEY_TYPE_INCONSISTENT"},
      {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
      {0x70, "CKR_MECHANISM_INVALID"},
      {0x71, "CKR_MECHANISM_PARAM_INVALID"},
      {0x82, "CKR_OBJECT_HANDLE_INVALID"},
      {0x90, "CKR_OPERATION_ACTIVE"},
      {0xA0, "CKR_PIN_INCORRECT"},
      {0xA3, "CKR_PIN_EXPIRED"},
      {0xA4, "CKR_PIN_LOCKED"},
      {0xB0, "CKR_SESSION_CLOSED"},
      {0xB3, "CKR_SESSION_HANDLE_INVALID"},
      {0xB5, "CKR_SESSION_READ_ONLY"},
      {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"},
      {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
      {0xD1, "CKR_TEMPLATE_INCONSISTENT"},
      {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
      {0xE2, "CKR_TOKEN_WRITE_PROTECTED"},
      {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
      {0x101, "CKR_USER_NOT_LOGGED_IN"},
      {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
      {0x103, "CKR_USER_TYPE_INVALID"},
      {0x105, "CKR_USER_TOO_MANY_TYPES"},
      {0x150, "CKR_BUFFER_TOO_SMALL"},
      {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
  };
  return names;
}

// The name a failure of the function shows users: "C_SignInit" reads
// "signInit"; C_Initialize, C_Login and C_Logout show none.
std::string shownName(const std::string& function) {
  // An empty name makes the constructor leave out the parentheses: 0xA0 from C_Login reads
  // "CKR_PIN_INCORRECT", while 0x30 from C_Sign reads "CKR_DEVICE_ERROR (sign)".
  if (function == "C_Initialize" || function == "C_Login" || function == "C_Logout") return "";
  std::string name = function.compare(0, 2, "C_") == 0 ? function.substr(2) : function;
  // tolower is undefined for negative values other than EOF, which a plain char may hold; hence
  // the cast.
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

// Values not in the table are shown in decimal: 0x200 gives "(512)".
std::string ckrName(CK_RV returnValue) {
  const auto& names = namedReturnValues();
  const auto found = names.find(returnValue);
  if (found != names.end()) return found->second;
  return "(" + std::to_string(returnValue) + ")";
}

HardwareException::HardwareException(CK_RV returnValue, const std::string& functionName)
    : returnValue_(returnValue), text_(ckrName(returnValue)) {
  if (!functionName.empty()) text_ += " (" + functionName + ")";
}

HardwareException::HardwareException(CK_RV returnValue, const Pkcs11CallSite& site)
    : HardwareException(returnValue, shownName(site.function), site) {}

// The shown name goes into the user's text only; the log keeps the function name from the site.
HardwareException::HardwareException(CK_RV returnValue, const std::string& functionName,
                                     const Pkcs11CallSite& site)
    : HardwareException(returnValue, functionName) {
  function_ = site.function;
  const std::string file = site.file;
  // Keeps what follows the last slash. Without a slash, npos + 1 wraps to 0 and the whole name
  // stays.
  file_ = file.substr(file.find_last_of('/') + 1);
  line_ = site.line;
}

// The pointer is into text_, so it is valid only while this exception object lives and is not
// assigned to.
const char* HardwareException::what() const noexcept { return text_.c_str(); }

std::string HardwareException::logText() const {
  // An empty function_ means no call site was recorded. Otherwise the line reads like "C_Login:
  // CKR_PIN_INCORRECT (File.cpp:42)", naming even the functions hidden from users.
  if (function_.empty()) return text_;
  return function_ + ": " + ckrName(returnValue_) + " (" + file_ + ":" + std::to_string(line_) +
         ")";
}

}  // namespace quori::signer
