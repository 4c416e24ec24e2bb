// Large buffers (a request of megabytes, its decoded content) backed by huge
// pages where the system allows it, so filling them costs a fault per 2 MiB
// instead of one per 4 KiB.
#pragma once

#include <cstddef>

namespace quori {

// Asks the kernel to back the whole pages inside [data, data + size) with
// transparent huge pages; call it before the buffer is first written. Only a
// hint: buffers under 4 MiB and systems without the feature are left as they
// are, and nothing fails.
void adviseHugePages(void* data, std::size_t size) noexcept;

}  // namespace quori
