// runProgram is called from tests that run other threads, so its child may
// only make async-signal-safe calls until it execs: an allocation there can
// wait forever on a lock another thread held at the fork. In this program a
// forked child that allocates before it execs ends at once with
// kAllocatedBeforeExec, whatever thread happens to hold what.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kAllocatedBeforeExec = 86;

// Set in every forked child before fork returns there. An exec replaces
// this program, the flag with it.
bool g_inForkedChild = false;

[[maybe_unused]] const bool g_forkWatched = [] {
  return pthread_atfork(nullptr, nullptr, [] { g_inForkedChild = true; }) == 0;
}();

void* allocate(std::size_t size) {
  if (g_inForkedChild) _exit(kAllocatedBeforeExec);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

// Every form of new and delete that the program's own code and the
// libraries it includes reach, on malloc and free alike.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace quori::test {
namespace {

TEST(RunProgram, ChildExecsWithoutAllocating) {
  ASSERT_TRUE(g_forkWatched);
  // The watch works: a child running code of this program is caught at
  // its first allocation.
  ASSERT_EQ(runInChild([] { return static_cast<int>(std::string(64, 'x').size()); }),
            kAllocatedBeforeExec);

  // A start with every part the child is given: its standard input, an
  // environment changed both ways and a working folder.
  TempDir dir;
  const RunResult r =
      runProgram("/bin/sh", {"/bin/sh", "-c", "pwd -P; cat; echo \"${QUORI_PROBE}${HOME-}\""},
                 {.input = "from input\n",
                  .env = {{"QUORI_PROBE", "from the environment"}},
                  .unsetEnv = {"HOME"},
                  .workingDir = dir.path()});
  ASSERT_NE(r.exitStatus, kAllocatedBeforeExec) << "the child allocated between fork and exec";
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() +
                       "\nfrom input\nfrom the environment\n");
}

}  // namespace
}  // namespace quori::test
