// The MAC address listing grammar (the CSV lines the hardware fingerprint
// reads), over any text.
#include "FuzzInput.h"
#include "commands/MacCsvGrammar.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quori::fuzz::text(data, size);
  std::vector<QuorivaneLibrary::MacCsvGrammar::Row> rows;
  std::size_t consumed = 0;
  if (!QuorivaneLibrary::MacCsvGrammar().parse(text, rows, consumed) || rows.empty() ||
      consumed > text.size()) {
    std::abort();  // every text is recognised, into at least one row
  }
  return 0;
}
