// The framed request as a browser writes it, read by the Chrome flavour (a
// length prefix) or the Firefox flavour (one NUL-padded block), then turned
// into a message by the translator, whose members are read as Commands do.
#include "FuzzInput.h"
#include "RequestVocabulary.h"
#include "host/JsonTranslator.h"
#include "host/JsonWrapper.h"
#include "host/Message.h"
#include "host/ReadFromConsoleChrome.h"
#include "host/ReadFromConsoleFireFox.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace QuorivaneLibrary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool firefox = data[0] & 1;
  std::string input = quori::fuzz::text(data + 1, size - 1);
  if (!firefox && input.size() >= 4) {
    // A length far beyond the bytes that follow is read as blanks up to the
    // 64 MiB cap: correct, but slow enough to starve the fuzzer. Keep the
    // announced length within reach of the input.
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(input[i]);
    const std::uint32_t limit = static_cast<std::uint32_t>(input.size() - 4 + 256);
    if (length > limit) length = limit;
    for (int i = 0; i < 4; ++i) input[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  quori::fuzz::useAsStandardInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  char program[] = "QuoriSignerHost";
  char origin[] = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
  char manifest[] = "/home/user/.mozilla/native-messaging-hosts/br.com.quori.signerhost.json";
  char extension[] = "quori@example.com";
  std::string request;
  if (firefox) {
    char* argv[] = {program, manifest, extension, nullptr};
    request = ReadFromConsoleFireFox(argv, 3, nullptr).read();
  } else {
    char* argv[] = {program, origin, nullptr};
    request = ReadFromConsoleChrome(argv, 2, nullptr).read();
  }
  if (request.empty()) return 0;
  JsonTranslator translator;
  try {
    std::unique_ptr<Message> message(translator.translate(request));
  } catch (...) {
    // A request the reader refuses ends the run with its error: not a fault.
  }
  return 0;
}
