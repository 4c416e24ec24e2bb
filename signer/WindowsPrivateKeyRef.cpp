#include "signer/WindowsPrivateKeyRef.h"

namespace quori::signer {

WindowsPrivateKeyRef::~WindowsPrivateKeyRef() {
  if (!callerMustFree) return;
  if (ncryptKey) NCryptFreeObject(ncryptKey);
  if (provider) CryptReleaseContext(provider, 0);
}

}  // namespace quori::signer
