// The few Windows type names the host's interfaces keep.
#pragma once

#include <cstdint>

using HMODULE = void*;
using BOOL = int;
using DWORD = std::uint32_t;
