// Placeholder exports until the dialogs are built: every call answers as
// cancelled (empty text, no reply).
#include <cstdint>

#define QUORI_UI_EXPORT extern "C" __attribute__((visibility("default")))

QUORI_UI_EXPORT int SetPasswordPolicy(std::int32_t) { return 0; }
