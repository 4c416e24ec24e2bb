// The few Windows type names the host's interfaces keep.
#pragma once

#include <cstdint>

using HMODULE = void*;
using BOOL = int;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using HWND = void*;
using LPCSTR = const char*;
