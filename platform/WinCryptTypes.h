// Base type names of the certificate-store and key-container interfaces.
// Wide text is UTF-16, as on the system these interfaces come from, so byte
// counts of wide texts (2 per unit) stay what callers expect.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using HLOCAL = void*;
using ALG_ID = unsigned int;
using SECURITY_STATUS = LONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
