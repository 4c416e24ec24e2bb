#include "HugePages.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quori {

void adviseHugePages(void* data, std::size_t size) noexcept {
  constexpr std::size_t kWorthIt = 4 * 1024 * 1024;
  if (data == nullptr || size < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void reserveHeapWithHugePages(std::size_t size) noexcept {
  static bool reserved = false;
  if (reserved) return;
  reserved = true;
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  void* const before = sbrk(0);
  if (before == reinterpret_cast<void*>(-1)) return;
  // The allocator then takes size more from the system whenever the heap
  // grows. Blocks under its mmap threshold (128 KiB) come from the heap: the
  // first one that does not fit in what is left of it makes the heap grow
  // now. (A larger block would be mapped on its own and grow nothing.)
  mallopt(M_TOP_PAD, static_cast<int>(size));
  constexpr std::size_t kBlock = 64 * 1024;
  std::array<void*, 16> blocks{};
  for (void*& block : blocks) {
    block = std::malloc(kBlock);
    if (block == nullptr || sbrk(0) != before) break;
  }
  // Freed, they merge back into the top of the heap.
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
  void* const after = sbrk(0);
  if (after == reinterpret_cast<void*>(-1)) return;
  const auto begin =
      (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) / kHugePage * kHugePage;
  const auto end = reinterpret_cast<std::uintptr_t>(after) / kHugePage * kHugePage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace quori
