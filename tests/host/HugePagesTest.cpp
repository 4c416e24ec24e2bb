// Large work asks for huge pages behind the memory it is about to fill.
#include "HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The VmFlags lines of the process's heap mappings (advice splits the heap
// into several), one per line.
std::string heapFlags() {
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  std::string flags;
  bool inHeap = false;
  while (std::getline(maps, line)) {
    if (line.rfind("VmFlags:", 0) == 0) {
      if (inHeap) flags += line + "\n";
      inHeap = false;
    } else if (line.find(" [heap]") != std::string::npos) {
      inHeap = true;
    }
  }
  return flags;
}

TEST(HugePages, AReservedHeapIsMarkedForHugePages) {
  // The heap reservation grows the heap by a whole block and marks it (hg);
  // a block the allocator would map on its own marks nothing.
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").fail()) {
    GTEST_SKIP() << "no transparent huge pages on this system";
  }
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's allocator keeps no heap of its own to reserve";
#endif
  quori::reserveHeapWithHugePages(16 * 1024 * 1024);
  EXPECT_NE(heapFlags().find(" hg"), std::string::npos) << heapFlags();
}

TEST(HugePages, AReservationKeepsTheHeapPolicyOfTheHost) {
  // A listing reserves its heap after the host set its policy: a block larger
  // than what the reservation left must still come from the heap, not from a
  // mapping of its own.
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's allocator keeps no heap of its own to reserve";
#endif
  quori::keepLargeBlocksInHeap();
  quori::reserveHeapWithHugePages(16 * 1024 * 1024);
  void* volatile block = std::malloc(32 * 1024 * 1024);
  ASSERT_NE(block, nullptr);
  const bool inHeap =
      reinterpret_cast<std::uintptr_t>(block) < reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::free(block);
  EXPECT_TRUE(inHeap);
}

}  // namespace
