#pragma once

#include "platform/WinTypes.h"

#include <memory>
#include <string>

namespace QuorivaneLibrary {

// The path of a special folder: "CSIDL_DESKTOPDIRECTORY", "CSIDL_PROFILE" or
// "CSIDL_PERSONAL". Any other name throws the C string "Error retrieving path.".
std::string specialFolderPath(std::string name);

// Operating-system services of the host: libraries, special folders and the
// program's version text. One process-wide instance.
class QuoriOSUtility {
 public:
  class Impl;
  static QuoriOSUtility* getInstance();
  virtual ~QuoriOSUtility();

  // Loads a library from an absolute path; 0 on failure.
  virtual HMODULE loadLibrary(std::string name);
  virtual BOOL freeLibrary(HMODULE module);
  virtual void* getProcAddress(HMODULE module, std::string name);
  virtual std::string getSpecialFolderPath(std::string name);
  // "1.0.6.1" for this build.
  virtual std::string getVersion();

  // The folder that holds the running executable (no trailing slash).
  static std::string executableFolder();

 private:
  QuoriOSUtility();
  std::unique_ptr<Impl> impl_;
};

}  // namespace QuorivaneLibrary
