// The heap policy of the host, and large buffers (a request of megabytes, its
// decoded content) backed by huge pages where the system allows it, so
// filling them costs a fault per 2 MiB instead of one per 4 KiB.
#pragma once

#include <cstddef>

namespace quori {

// Asks the kernel to back the whole pages inside [data, data + size) with
// transparent huge pages; call it before the buffer is first written. Only a
// hint: buffers under 4 MiB and systems without the feature are left as they
// are, and nothing fails.
void adviseHugePages(void* data, std::size_t size) noexcept;

// The heap policy of a process that serves one request: blocks of any size up
// to 512 MiB come from the heap, which is never given back, so that the
// buffers of a large request (megabytes, several in turn) are reused once
// freed rather than mapped afresh and faulted in page by page each time. For
// the start of main; reserveHeapWithHugePages keeps it.
void keepLargeBlocksInHeap() noexcept;

// Grows the heap by about size bytes (not touched, so not yet resident) and
// asks for huge pages behind that part. Work that builds many objects (a
// listing of hundreds of certificates and its answer, a request of
// megabytes) then faults its memory in a few 2 MiB pages instead of
// thousands of 4 KiB ones: on virtual machines every fault is costly. Only
// for such work (a small request would touch a whole huge page); the first
// call in a process does it, later ones do nothing. Only a hint: nothing
// fails.
void reserveHeapWithHugePages(std::size_t size) noexcept;

}  // namespace quori
