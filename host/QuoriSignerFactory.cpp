/*
 * Makes and hands out the host's shared objects: the message bus, the dialog library's functions,
 * number-base converters, hashes and certificate repositories. The public methods mostly forward
 * to one AppImpl, which holds the state. Channel, adapter and receiver are built on first request
 * around the same channel, while the dialog library is loaded in the constructor and its exports
 * are looked up by name at each call. Bus objects and converters stay owned here; translators,
 * hashes and repositories are new at each call and pass to the caller.
 */
#include "host/QuoriSignerFactory.h"

#include "host/BaseConverter.h"
#include "host/ChannelAdapter.h"
#include "host/JsonTranslator.h"
#include "host/QuoriOSUtility.h"
#include "host/Receiver.h"
#include "host/SimpleChannel.h"

#include "RequestVocabulary.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/ArchiveRepository.h"
#include "signer/HardwareRepository.h"
#include "signer/Repository.h"
#include "signer/SystemRepository.h"

#include <cryptopp/sha.h>

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

namespace QuorivaneLibrary {

// Only a key into libraries, never a path: findProc is given this name, while UI_LIBRARY_FILE
// names the file opened on disk.
const char* const QuoriSignerFactory::UI_LIBRARY_NAME = "QuoriSignerHostUI.dll";
const char* const QuoriSignerFactory::UI_LIBRARY_FILE = "libQuoriSignerHostUI.so";

namespace {

// The dialog library's exports, in the order they are recorded. The names
// ending in W are recorded but never looked up.
const char* const kUiExports[] = {
    "GetUserPinConf",       "GetUserPinConfW",     "GetUserPin",
    "GetUserPinW",          "GetFilePathW",        "GetFilePath",
    "GetFileWithPasswordW", "GetFileWithPassword", "GetMutipleFilePathsW",
    "GetMutipleFilePaths",  "SetPasswordPolicy",   "SetFingerPrintAndSerial",
    "executeCommand"};

}  // namespace

class QuoriSignerFactory::AppImpl {
 public:
  AppImpl() = default;
  virtual ~AppImpl() = default;

  virtual SimpleChannel* getChannel() {
    if (!channel) channel = std::make_unique<SimpleChannel>("SimpleChannel-01");
    return channel.get();
  }

  // The adapter is attached as a client inside the first-use branch, so that it is attached
  // exactly once; the Receiver attaches itself in its own constructor.
  virtual ChannelAdapter* getChannelAdapter() {
    if (!adapter) {
      adapter = std::make_unique<ChannelAdapter>(getChannel());
      getChannel()->attachClient(adapter.get());
    }
    return adapter.get();
  }

  virtual Receiver* getReceiver() {
    if (!receiver) receiver = std::make_unique<Receiver>(getChannel());
    return receiver.get();
  }

  // Nothing is recorded unless the library opened, so after a failure findProc and
  // getLibraryHandle return null. That includes an unknown executable folder: executableFolder
  // then gives ".", and loadLibrary refuses a path that does not start with a slash.
  virtual bool loadUiLibrary() {
    const std::string path = QuoriOSUtility::executableFolder() + "/" + UI_LIBRARY_FILE;
    HMODULE module = QuoriOSUtility::getInstance()->loadLibrary(path);
    if (!module) return false;
    std::multimap<HMODULE, std::string> entries;
    for (const char* name : kUiExports) entries.emplace(module, name);
    libraries[UI_LIBRARY_NAME] = std::move(entries);
    return true;
  }

  virtual void* executeCommandProc() { return findProc(UI_LIBRARY_NAME, "executeCommand"); }
  virtual void* getUserPinProc(bool confirm) {
    return findProc(UI_LIBRARY_NAME, confirm ? "GetUserPinConf" : "GetUserPin");
  }
  virtual void* getFilePathProc() { return findProc(UI_LIBRARY_NAME, "GetFilePath"); }
  virtual void* setPasswordPolicyProc() { return findProc(UI_LIBRARY_NAME, "SetPasswordPolicy"); }
  virtual void* setFingerPrintAndSerialProc() {
    return findProc(UI_LIBRARY_NAME, "SetFingerPrintAndSerial");
  }
  virtual void* getMultipleFilePathsProc() {
    return findProc(UI_LIBRARY_NAME, "GetMutipleFilePaths");
  }
  virtual void* getFileWithPasswordProc() {
    return findProc(UI_LIBRARY_NAME, "GetFileWithPassword");
  }

  // Each row holds the source digits, then the target digits: kind 2 goes from ten digits to
  // sixteen, so decimal 255 becomes FF. The range check has to come before kind is used as an
  // index.
  virtual BaseConverter* getBaseConverter(int kind) {
    static std::unique_ptr<BaseConverter> converters[4];
    static const char* const digits[4][2] = {{"0123456789", "01"},
                                             {"01", "0123456789"},
                                             {"0123456789", "0123456789ABCDEF"},
                                             {"0123456789ABCDEF", "0123456789"}};
    if (kind < 0 || kind > 3) return nullptr;
    if (!converters[kind])
      converters[kind].reset(new BaseConverter(digits[kind][0], digits[kind][1]));
    return converters[kind].get();
  }

  // The module path matters only to the HARDWARE and PKCS11 kinds; the others ignore it. An empty
  // type selects the system stores, so only a non-empty unknown kind reaches the last throw.
  virtual quori::signer::Repository* createRepository(const std::string& type,
                                                      const std::string& module) {
    if (type == IssuingTypes::SOFTWARE) return new quori::signer::ArchiveRepository(std::wstring());
    if (type == IssuingTypes::HARDWARE || type == RepositoryTypes::PKCS11) {
      if (module.empty()) throw std::invalid_argument("Invalid argument in PCKS11 provider");
      // The path goes to the module loader as given, whatever its length.
      return new quori::signer::HardwareRepository(module);
    }
    if (type == RepositoryTypes::CAPI || type.empty()) return new quori::signer::SystemRepository();
    if (type == RepositoryTypes::REPO) return new quori::signer::ext::QuorivaneRepository();
    throw std::exception();
  }

  HMODULE getLibraryHandle(const std::string& name) const {
    const auto it = libraries.find(name);
    if (it == libraries.end() || it->second.empty()) return nullptr;
    // All entries of one library share its handle, so the first one is enough.
    return it->second.begin()->first;
  }

  // A name that was not recorded from kUiExports gives null without asking the library; a recorded
  // one that the library lacks gives null from getProcAddress.
  void* findProc(const std::string& library, const std::string& function) const {
    const auto it = libraries.find(library);
    if (it == libraries.end()) return nullptr;
    for (const auto& [module, name] : it->second) {
      if (name == function) return QuoriOSUtility::getInstance()->getProcAddress(module, name);
    }
    return nullptr;
  }

  // Declared in the order of their making, so that each goes before what it uses.
  std::unique_ptr<SimpleChannel> channel;
  std::unique_ptr<ChannelAdapter> adapter;
  std::unique_ptr<Receiver> receiver;
  std::map<std::string, std::multimap<HMODULE, std::string>> libraries;
};

QuoriSignerFactory::QuoriSignerFactory() : impl_(std::make_unique<AppImpl>()) {
  // A failed load does not stop construction; the entry-point getters then return null, which
  // callers must check before calling through them.
  impl_->loadUiLibrary();
}

// Passing the current object changes nothing, since reset would delete it and keep the dangling
// pointer. Any other object replaces the old one together with its channel, adapter, receiver and
// library records, so pointers to those bus objects obtained earlier must no longer be used.
void QuoriSignerFactory::setImpl(AppImpl* impl) {
  if (impl != impl_.get()) impl_.reset(impl);
}

// Defaulted here because unique_ptr needs the complete AppImpl to delete it, and the header only
// declares that class.
QuoriSignerFactory::~QuoriSignerFactory() = default;

SimpleChannel* QuoriSignerFactory::getChannel() { return impl_->getChannel(); }
ChannelAdapter* QuoriSignerFactory::getChannelAdapter() { return impl_->getChannelAdapter(); }
Receiver* QuoriSignerFactory::getReceiver() { return impl_->getReceiver(); }
TranslatorMessage* QuoriSignerFactory::createTranslator(const std::string&) {
  return new JsonTranslator();
}

void* QuoriSignerFactory::getUserPinProc(bool confirm) { return impl_->getUserPinProc(confirm); }
void* QuoriSignerFactory::getFilePathProc() { return impl_->getFilePathProc(); }
void* QuoriSignerFactory::getFileWithPasswordProc() { return impl_->getFileWithPasswordProc(); }
void* QuoriSignerFactory::setPasswordPolicyProc() { return impl_->setPasswordPolicyProc(); }
void* QuoriSignerFactory::setFingerPrintAndSerialProc() {
  return impl_->setFingerPrintAndSerialProc();
}
void* QuoriSignerFactory::getMultipleFilePathsProc() { return impl_->getMultipleFilePathsProc(); }
void* QuoriSignerFactory::executeCommandProc() { return impl_->executeCommandProc(); }

BaseConverter* QuoriSignerFactory::getBaseConverter(int kind) {
  return impl_->getBaseConverter(kind);
}

// Names match case-sensitively: "sha256" gives null.
CryptoPP::HashTransformation* QuoriSignerFactory::createHash(std::string name) {
  if (name == "SHA1" || name == "SHA-1") return new CryptoPP::SHA1();
  if (name == "SHA256" || name == "SHA-256") return new CryptoPP::SHA256();
  if (name == "SHA512" || name == "SHA-512") return new CryptoPP::SHA512();
  return nullptr;
}

HMODULE QuoriSignerFactory::getLibraryHandle(std::string name) {
  return impl_->getLibraryHandle(name);
}

quori::signer::Repository* QuoriSignerFactory::createRepository(std::string type,
                                                                std::string module) {
  return impl_->createRepository(type, module);
}

}  // namespace QuorivaneLibrary
