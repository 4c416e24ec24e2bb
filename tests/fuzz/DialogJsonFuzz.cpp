// The dialog library's own small JSON reader (scripted answers and the
// request objects the host sends it), with its quoting of what it read.
#include "FuzzInput.h"
#include "QuoriSignerHostUI/MiniJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quori::ui::MiniJson::Value value;
  const std::string text = quori::fuzz::text(data, size);
  if (quori::ui::MiniJson::parse(text, value)) (void)quori::ui::MiniJson::quote(text);
  return 0;
}
