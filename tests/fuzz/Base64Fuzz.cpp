// Both strict Base64 decoders of request data. What the padded decoder
// accepts has the canonical length, and its bytes survive a round trip; what
// the strict decoder accepts (but the empty text), the padded one accepts
// once re-encoded, with the same bytes.
#include "Base64.h"
#include "FuzzInput.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quori::fuzz::text(data, size);
  std::vector<unsigned char> padded;
  if (base64_decode_padded(text.data(), text.size(), padded)) {
    const std::string again =
        base64_encode(padded.data(), static_cast<unsigned int>(padded.size()));
    std::vector<unsigned char> back;
    if (again.size() != text.size() || !base64_decode_padded(again.data(), again.size(), back) ||
        back != padded) {
      std::abort();
    }
  }
  std::vector<unsigned char> strict;
  if (base64_decode_strict(text, strict) && !strict.empty()) {
    const std::string canonical =
        base64_encode(strict.data(), static_cast<unsigned int>(strict.size()));
    std::vector<unsigned char> back;
    if (!base64_decode_padded(canonical.data(), canonical.size(), back) || back != strict) {
      std::abort();
    }
  }
  (void)base64_decode(text);
  return 0;
}
