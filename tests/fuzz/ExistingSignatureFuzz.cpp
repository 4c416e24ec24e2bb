// Whether outside bytes are a signature of the same data as a data file:
// judged as a CMS a page sent (in memory) and as a file already lying where a
// signature is to be written (a memory file). The two must agree.
// Input: one byte choosing the data file (even: kData, odd: an empty file),
// then the bytes judged. The seeds are signatures `openssl cms` made of kData
// (of the empty file after an odd byte) and of other data, and a few inputs
// that are no SignedData.
#include "FuzzInput.h"
#include "commands/ExistingSignature.h"

#include "FileDescriptor.h"

#include <cstdlib>
#include <vector>

using QuorivaneLibrary::ExistingSignature;

namespace {

constexpr char kData[] = "Quori fuzz data: the file a signature is judged against.\n";

// The data file of each choice, made once: the judgement reads it from its
// start each time.
int dataFile(bool empty) {
  static const int withData = quori::fuzz::memoryFile(
      "fuzz-data", reinterpret_cast<const uint8_t*>(kData), sizeof kData - 1);
  static const int withNothing = quori::fuzz::memoryFile("fuzz-empty", nullptr, 0);
  return empty ? withNothing : withData;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int dataFd = dataFile((data[0] & 1) != 0);
  const std::vector<unsigned char> signature(data + 1, data + size);
  const ExistingSignature::Verdict inMemory = ExistingSignature::check(signature, dataFd);
  const quori::FileDescriptor file(
      quori::fuzz::memoryFile("fuzz-signature", signature.data(), signature.size()));
  const ExistingSignature::Verdict onFile = ExistingSignature::check(file.get(), dataFd);
  if (onFile != inMemory) std::abort();
  return 0;
}
