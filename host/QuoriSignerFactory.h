#pragma once

#include "platform/WinTypes.h"

#include <memory>
#include <string>

namespace CryptoPP {
class HashTransformation;
}

namespace quori::signer {
class Repository;
}

namespace QuorivaneLibrary {

class BaseConverter;
class ChannelAdapter;
class Receiver;
class SimpleChannel;
class TranslatorMessage;

// Service object of the application and the Commands: bus objects, message
// translator, dialog-library entry points, hashes by name, base converters.
// Construction loads the dialog library from the executable's folder.
class QuoriSignerFactory {
 public:
  class AppImpl;

  QuoriSignerFactory();
  // Replaces the implementation object; the factory deletes impl.
  virtual void setImpl(AppImpl* impl);
  virtual ~QuoriSignerFactory();
  QuoriSignerFactory(const QuoriSignerFactory&) = delete;
  QuoriSignerFactory& operator=(const QuoriSignerFactory&) = delete;

  // The bus objects, each made on first use and deleted by the factory.
  virtual SimpleChannel* getChannel();
  virtual ChannelAdapter* getChannelAdapter();
  virtual Receiver* getReceiver();
  // A new JsonTranslator; the caller deletes it.
  virtual TranslatorMessage* createTranslator(const std::string& text);

  // Dialog-library entry points; null when the library or the export is missing.
  virtual void* getUserPinProc(bool confirm);
  virtual void* getFilePathProc();
  virtual void* getFileWithPasswordProc();
  virtual void* setPasswordPolicyProc();
  virtual void* setFingerPrintAndSerialProc();
  virtual void* getMultipleFilePathsProc();
  virtual void* executeCommandProc();

  // Kind 0 decimal->binary, 1 binary->decimal, 2 decimal->hex, 3 hex->decimal;
  // null for any other kind. Shared by all factories, deleted by none.
  virtual BaseConverter* getBaseConverter(int kind);
  // "SHA1"/"SHA-1", "SHA256"/"SHA-256", "SHA512"/"SHA-512"; null otherwise.
  // The caller deletes the result.
  virtual CryptoPP::HashTransformation* createHash(std::string name);
  virtual HMODULE getLibraryHandle(std::string name);

  // A new repository of the named kind, compared exactly; the caller deletes
  // it. "SOFTWARE": an empty in-memory software repository; "HARDWARE" or
  // "PKCS11": the token of the PKCS#11 module at path module
  // (std::invalid_argument when module is empty); "CAPI" or "": the
  // certificate stores; "REPO": the software keystore. Any other kind throws a
  // std::exception without a message of its own. Failures of the repository's
  // construction pass.
  virtual quori::signer::Repository* createRepository(std::string type, std::string module);

  // The name the dialog library is recorded under.
  static const char* const UI_LIBRARY_NAME;
  // Its file, loaded from the executable's folder.
  static const char* const UI_LIBRARY_FILE;

 private:
  std::unique_ptr<AppImpl> impl_;
};

}  // namespace QuorivaneLibrary
