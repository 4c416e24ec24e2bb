// The certificate request builder's input: subject entries and subject
// alternative names as a request names them. The input is a list of entries
// separated by 0x1E, each a kind letter followed by fields separated by 0x1F:
// "S" field, type, content (a subject entry); "A" field, type, OIDContent,
// content, then field/type/content triples of its directoryName. The key pair
// is made once; every run builds, checks, signs and encodes a request.
#include "FuzzInput.h"
#include "signer/ArchiveRepository.h"
#include "signer/CertificateRequest.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

using namespace quori::signer;

namespace {

// An archive whose key pair is made on the first request and reused after.
class ReusedKeyArchive : public ArchiveRepository {
 public:
  ReusedKeyArchive() : ArchiveRepository(std::wstring()) {}
  GeneratedKeyPair generateKeyPair(const std::wstring& label, unsigned keyBits) override {
    if (!pair_) pair_ = ArchiveRepository::generateKeyPair(label, keyBits);
    return *pair_;
  }

 private:
  std::optional<GeneratedKeyPair> pair_;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string at(const std::vector<std::string>& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReusedKeyArchive archive;
  std::vector<SubjectEntry> subject;
  std::vector<SubjectAltNameEntry> names;
  for (const std::string& entry : split(quori::fuzz::text(data, size), '\x1e')) {
    if (entry.empty()) continue;
    const std::vector<std::string> fields = split(entry.substr(1), '\x1f');
    if (entry[0] == 'S') {
      subject.push_back({at(fields, 0), at(fields, 1), at(fields, 2)});
    } else if (entry[0] == 'A') {
      SubjectAltNameEntry name{at(fields, 0), at(fields, 1), at(fields, 2), at(fields, 3), {}};
      for (std::size_t i = 4; i < fields.size(); i += 3) {
        name.directoryNameList.push_back({at(fields, i), at(fields, i + 1), at(fields, i + 2)});
      }
      names.push_back(std::move(name));
    }
  }
  try {
    (void)csrToBase64(archive.createCsr(L"fuzz", subject, names, 1024));
  } catch (const std::exception&) {
    // A refused entry is answered with its error: not a fault.
  }
  return 0;
}
