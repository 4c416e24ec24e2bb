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

namespace {

constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
// Blocks from this size up are mapped apart: the allocator's own default until
// keepLargeBlocksInHeap.
int mmapThreshold = 128 * 1024;
// Larger than what is left of a heap just set up, smaller than the default
// threshold.
constexpr std::size_t kGrowingBlock = 64 * 1024;

std::uintptr_t addressOf(const void* data) { return reinterpret_cast<std::uintptr_t>(data); }

std::uintptr_t roundUp(std::uintptr_t value) {
  return (value + kHugePage - 1) / kHugePage * kHugePage;
}

// Never freed, never used: the small-page part of a reserved heap.
void* skippedHead = nullptr;

}  // namespace

void keepLargeBlocksInHeap() noexcept {
  constexpr int kLargest = 512 * 1024 * 1024;
  mmapThreshold = kLargest;
  mallopt(M_MMAP_THRESHOLD, kLargest);
  mallopt(M_TRIM_THRESHOLD, kLargest);
}

void reserveHeapWithHugePages(std::size_t size) noexcept {
  static bool reserved = false;
  if (reserved) return;
  reserved = true;
  void* const before = sbrk(0);
  if (before == reinterpret_cast<void*>(-1)) return;
  // The allocator then takes size more from the system whenever the heap
  // grows; while the heap is being reserved, blocks of up to size come from
  // the heap instead of being mapped apart.
  mallopt(M_TOP_PAD, static_cast<int>(size));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(size));
  // The first block that does not fit in what is left of the heap makes it
  // grow now.
  std::array<void*, 16> growing{};
  std::size_t blocks = 0;
  void* grown = before;
  while (blocks < growing.size() && grown == before) {
    growing[blocks] = std::malloc(kGrowingBlock);
    if (growing[blocks] == nullptr) break;
    ++blocks;
    grown = sbrk(0);
  }
  std::uintptr_t hugeBegin = roundUp(addressOf(before));
  void* const last = blocks > 0 ? growing[blocks - 1] : nullptr;
  if (last != nullptr && grown != before && grown != reinterpret_cast<void*>(-1) &&
      addressOf(last) + kGrowingBlock <= addressOf(grown)) {
    // What is allocated next from the heap would start here; up to the next
    // huge-page boundary only small pages can back it. A block that is never
    // used covers that part, so that the work's objects land where huge
    // pages can be.
    const std::uintptr_t next = addressOf(last) + malloc_usable_size(last) + 8;
    const std::uintptr_t boundary = roundUp(next);
    if (boundary - next >= 64 && boundary < addressOf(grown)) {
      skippedHead = std::malloc(boundary - next - 8);
      if (addressOf(skippedHead) == next) {
        hugeBegin = boundary;
      } else {  // not where the heap's top was: of no use
        std::free(skippedHead);
        skippedHead = nullptr;
      }
    }
  }
  for (std::size_t i = blocks; i > 0; --i) std::free(growing[i - 1]);
  mallopt(M_MMAP_THRESHOLD, mmapThreshold);
  void* const after = sbrk(0);
  if (after == reinterpret_cast<void*>(-1)) return;
  const std::uintptr_t end = addressOf(after) / kHugePage * kHugePage;
  if (end > hugeBegin) madvise(reinterpret_cast<void*>(hugeBegin), end - hugeBegin, MADV_HUGEPAGE);
}

}  // namespace quori
