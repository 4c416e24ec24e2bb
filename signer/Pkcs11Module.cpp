#include "signer/Pkcs11Module.h"

#include "signer/Pkcs11Call.h"
#include "signer/Pkcs11ModulePolicy.h"

#include "QuoriLog.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace quori::signer {

struct Pkcs11Module::Shared {
  Pkcs11EntryPoint<CK_C_Initialize> initialize{"C_Initialize", nullptr};
  Pkcs11EntryPoint<CK_C_Finalize> finalize{"C_Finalize", nullptr};
  std::mutex mutex;
  unsigned long users = 0;
  // True when our C_Initialize started the module; a module that someone
  // else in the process had initialised is left initialised.
  bool finalizeWhenUnused = false;
};

namespace {

template <typename Function>
void resolve(void* library, const char* name, Pkcs11EntryPoint<Function>& entry) {
  void* symbol = library ? dlsym(library, name) : nullptr;
  entry = Pkcs11EntryPoint<Function>(name, reinterpret_cast<Function>(symbol));
}

[[noreturn]] void refuse(const std::string& reason, const std::string& path) {
  logInfo(reason.c_str(), path);
  throw std::runtime_error("Module not loaded");
}

}  // namespace

Pkcs11Module::Pkcs11Module() : shared_(std::make_shared<Shared>()) {
  // Every entry point carries its name, so that calling one reports it.
  resolveEntryPoints(nullptr);
}

void Pkcs11Module::resolveEntryPoints(void* library) {
  resolve(library, "C_GetMechanismList", C_GetMechanismList);
  resolve(library, "C_OpenSession", C_OpenSession);
  resolve(library, "C_CloseSession", C_CloseSession);
  resolve(library, "C_Login", C_Login);
  resolve(library, "C_Logout", C_Logout);
  resolve(library, "C_GetSlotList", C_GetSlotList);
  resolve(library, "C_GetTokenInfo", C_GetTokenInfo);
  resolve(library, "C_GetMechanismInfo", C_GetMechanismInfo);
  resolve(library, "C_FindObjectsInit", C_FindObjectsInit);
  resolve(library, "C_FindObjects", C_FindObjects);
  resolve(library, "C_FindObjectsFinal", C_FindObjectsFinal);
  resolve(library, "C_CreateObject", C_CreateObject);
  resolve(library, "C_DestroyObject", C_DestroyObject);
  resolve(library, "C_GetAttributeValue", C_GetAttributeValue);
  resolve(library, "C_SetAttributeValue", C_SetAttributeValue);
  resolve(library, "C_GenerateKeyPair", C_GenerateKeyPair);
  resolve(library, "C_SignInit", C_SignInit);
  resolve(library, "C_Sign", C_Sign);
  resolve(library, "C_EncryptInit", C_EncryptInit);
  resolve(library, "C_Encrypt", C_Encrypt);
  resolve(library, "C_DecryptInit", C_DecryptInit);
  resolve(library, "C_Decrypt", C_Decrypt);
}

void Pkcs11Module::acquire(const std::shared_ptr<Shared>& shared) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->users == 0) {
    const CK_RV rv = callCryptoki(PKCS11_SITE(Initialize), CKR_CRYPTOKI_ALREADY_INITIALIZED,
                                  shared->initialize, nullptr);
    shared->finalizeWhenUnused = rv == CKR_OK;
  }
  ++shared->users;
}

void Pkcs11Module::release(const std::shared_ptr<Shared>& shared) noexcept {
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->users == 0) return;
  if (--shared->users == 0 && shared->finalizeWhenUnused) {
    // Nothing to do about a failure here.
    callCryptokiIgnoringResult(PKCS11_SITE(Finalize), shared->finalize, nullptr);
  }
}

Pkcs11Module loadPkcs11Module(const std::string& path) {
  // Loaded modules stay loaded until the process ends: their code may be
  // running on behalf of any record, so the cache is never torn down.
  struct Cache {
    std::mutex mutex;
    std::map<std::string, Pkcs11Module> byPath;
    // One shared initialisation count per loaded library, also when the
    // library was reached under several paths.
    std::map<void*, std::shared_ptr<Pkcs11Module::Shared>> byLibrary;
  };
  static Cache* const cache = new Cache;

  std::lock_guard<std::mutex> lock(cache->mutex);
  const auto cached = cache->byPath.find(path);
  if (cached != cache->byPath.end()) return cached->second;

  const std::string refusal = pkcs11ModuleRefusal(path);
  if (!refusal.empty()) refuse("PKCS#11 module refused, " + refusal + ": %v", path);

  // The resolved name, which only root can change, is the one loaded.
  const std::optional<std::string> real = realPathOf(path);
  if (!real || !pkcs11ModuleRefusal(*real).empty()) {
    refuse("PKCS#11 module refused, changed: %v", path);
  }
  void* library = dlopen(real->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    logInfo("PKCS#11 module not loaded: %v", reason ? reason : path.c_str());
    throw std::runtime_error("Module not loaded");
  }

  Pkcs11Module module;
  module.path_ = path;
  std::shared_ptr<Pkcs11Module::Shared>& shared = cache->byLibrary[library];
  if (!shared) {
    shared = std::make_shared<Pkcs11Module::Shared>();
    resolve(library, "C_Initialize", shared->initialize);
    resolve(library, "C_Finalize", shared->finalize);
  }
  module.shared_ = shared;
  module.resolveEntryPoints(library);
  cache->byPath.emplace(path, module);
  return module;
}

}  // namespace quori::signer
