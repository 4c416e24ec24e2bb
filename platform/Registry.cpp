#include "platform/Registry.h"

#include "FileDescriptor.h"
#include "UserFolders.h"
#include "platform/KeyContainer.h"
#include "platform/StoreLocations.h"

#include "QuoriLog.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

const char* const kFileName = "registry.reg";
// A registry text of a few thousand keys takes a few hundred KiB.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// Names compare as Windows compares them: ASCII letters in upper case.
std::string folded(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string trimmedBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A key path: components joined by "\", none empty.
bool validKeyPath(const std::string& path) {
  if (path.empty() || path[0] == '-') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    if (end == start || start == path.size()) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// A quoted text starting at pos ("\\" and "\"" escaped); pos ends after it.
bool quotedText(const std::string& line, std::size_t& pos, std::string& text) {
  if (pos >= line.size() || line[pos] != '"') return false;
  text.clear();
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (pos + 1 >= line.size() || (line[pos + 1] != '\\' && line[pos + 1] != '"')) return false;
      text.push_back(line[++pos]);
    } else {
      text.push_back(c);
    }
  }
  return false;
}

std::size_t skipBlanks(const std::string& line, std::size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos;
}

// "name"= at the start of a line, with blanks allowed around "="; pos ends at
// the value's first character.
bool valueName(const std::string& line, std::size_t& pos, std::string& name) {
  pos = 0;
  if (!quotedText(line, pos, name)) return false;
  pos = skipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '=') return false;
  pos = skipBlanks(line, pos + 1);
  return true;
}

// A text value: "value" and nothing after it but blanks.
bool textValue(const std::string& data, std::string& value) {
  std::size_t pos = 0;
  return quotedText(data, pos, value) && skipBlanks(data, pos) == data.size();
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text holds from 1 to maxDigits hexadecimal digits and nothing else.
bool hexNumber(const std::string& text, std::size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         std::all_of(text.begin(), text.end(), isHexDigit);
}

// Whether text is a list of bytes as regedit writes them: pairs of hexadecimal
// digits separated by commas, blanks allowed around them; empty for no bytes.
bool hexBytes(const std::string& text) {
  std::size_t pos = skipBlanks(text, 0);
  if (pos == text.size()) return true;
  for (;;) {
    if (pos + 2 > text.size() || !isHexDigit(text[pos]) || !isHexDigit(text[pos + 1])) {
      return false;
    }
    pos = skipBlanks(text, pos + 2);
    if (pos == text.size()) return true;
    if (text[pos] != ',') return false;
    pos = skipBlanks(text, pos + 1);
  }
}

// Where data starts a value in bytes ("hex:" or "hex(N):"), the length of that
// prefix; 0 otherwise.
std::size_t hexPrefixLength(const std::string& data) {
  if (data.compare(0, 4, "hex:") == 0) return 4;
  if (data.compare(0, 4, "hex(") != 0) return 0;
  const std::size_t close = data.find("):", 4);
  if (close == std::string::npos || !hexNumber(data.substr(4, close - 4), 8)) return 0;
  return close + 2;
}

// The type of a value this stand-in does not read, as the file writes it
// ("dword", "hex", "hex(2)"): "dword:" and up to eight hexadecimal digits, or
// "hex:" / "hex(N):" and bytes. Nothing when data is no such value.
std::optional<std::string> otherValueType(const std::string& data) {
  if (data.compare(0, 6, "dword:") == 0) {
    if (!hexNumber(data.substr(6), 8)) return std::nullopt;
    return std::string("dword");
  }
  const std::size_t prefix = hexPrefixLength(data);
  if (prefix == 0 || !hexBytes(data.substr(prefix))) return std::nullopt;
  return data.substr(0, prefix - 1);
}

// The file's text; nothing when there is none, or when it cannot be read
// (no regular file, too large: logged).
std::optional<std::string> fileText(const std::string& path) {
  try {
    return quori::readRegularFile(path, kMaxFileBytes);
  } catch (const std::system_error& e) {
    logInfo("Registry file ignored: %v", std::string(e.what()));
    return std::nullopt;
  }
}

}  // namespace

Registry::Registry() {
  defaults_.addKey(std::string(kProvidersKey) + "\\" + KeyContainer::kProviderName);
  if (const auto downloads = quori::UserFolders::xdgUserDirSetting("DOWNLOAD")) {
    defaults_.setValue(kInternetExplorerMainKey, kDownloadDirectoryValue, *downloads);
  }
}

Registry Registry::load() {
  const auto text = fileText(StoreLocations::dataFolder() + "/" + kFileName);
  return fromText(text ? *text : std::string());
}

Registry Registry::fromText(const std::string& fileText) {
  Registry registry;
  std::vector<std::string> skipped;
  const std::size_t badLine = registry.file_.parse(fileText, skipped);
  if (badLine != 0) {
    logInfo("Registry file ignored: line %v is not .reg text", static_cast<long long>(badLine));
    return registry;
  }
  for (const std::string& value : skipped) {
    logInfoMessage("Registry value skipped, its type is not read - %v", value);
  }
  return registry;
}

const Registry::Keys& Registry::source(const std::string& keyPath) const {
  return file_.names(keyPath) ? file_ : defaults_;
}

std::optional<std::vector<std::string>> Registry::subkeyNames(const std::string& keyPath) const {
  return source(keyPath).subkeyNames(keyPath);
}

std::optional<std::string> Registry::value(const std::string& keyPath,
                                           const std::string& name) const {
  return source(keyPath).value(keyPath, name);
}

std::size_t Registry::Keys::parse(const std::string& text, std::vector<std::string>& skipped) {
  keys_.clear();
  skipped.clear();
  Keys read;
  std::string body = text;
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  const std::size_t nul = body.find('\0');
  if (nul != std::string::npos) {
    return 1 + static_cast<std::size_t>(std::count(body.begin(), body.begin() + nul, '\n'));
  }
  std::istringstream lines(body);
  std::size_t lineNumber = 0;
  // The next line without its line end and outer blanks; false at the end.
  const auto nextLine = [&](std::string& line) {
    if (!std::getline(lines, line)) return false;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trimmedBlanks(line);
    return true;
  };
  std::string line;
  std::string currentKey;
  bool first = true;
  while (nextLine(line)) {
    if (line.empty() || line[0] == ';') continue;
    const bool header = line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
    const bool wasFirst = first;
    first = false;
    if (header) {
      if (!wasFirst) return lineNumber;
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      currentKey = line.substr(1, line.size() - 2);
      if (!validKeyPath(currentKey)) return lineNumber;
      read.addKey(currentKey);
      continue;
    }
    const std::size_t valueLineNumber = lineNumber;
    std::string name;
    std::size_t pos = 0;
    if (currentKey.empty() || !valueName(line, pos, name)) return lineNumber;
    std::string data = line.substr(pos);
    // Bytes go on over the next lines while a line ends in a backslash.
    if (hexPrefixLength(data) != 0) {
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        std::string more;
        if (!nextLine(more)) return valueLineNumber;
        data += more;
      }
    }
    std::string value;
    if (textValue(data, value)) {
      read.setValue(currentKey, name, value);
    } else if (const auto type = otherValueType(data)) {
      skipped.push_back("[" + currentKey + "] \"" + name + "\" (" + *type + ")");
    } else {
      return valueLineNumber;
    }
  }
  keys_ = std::move(read.keys_);
  return 0;
}

void Registry::Keys::addKey(const std::string& path) { keys_.emplace(folded(path), Key{path, {}}); }

void Registry::Keys::setValue(const std::string& keyPath, const std::string& name,
                              const std::string& value) {
  addKey(keyPath);
  keys_[folded(keyPath)].values[folded(name)] = value;
}

bool Registry::Keys::names(const std::string& keyPath) const {
  const std::string key = folded(keyPath);
  if (keys_.count(key)) return true;
  const std::string prefix = key + "\\";
  const auto below = keys_.lower_bound(prefix);
  return below != keys_.end() && below->first.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::vector<std::string>> Registry::Keys::subkeyNames(
    const std::string& keyPath) const {
  if (!names(keyPath)) return std::nullopt;
  const std::string prefix = folded(keyPath) + "\\";
  std::map<std::string, std::string> subkeys;  // by folded name: the first spelling
  for (auto it = keys_.lower_bound(prefix);
       it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const std::size_t end = it->first.find('\\', prefix.size());
    const std::size_t length = end == std::string::npos ? std::string::npos : end - prefix.size();
    subkeys.emplace(it->first.substr(prefix.size(), length),
                    it->second.path.substr(prefix.size(), length));
  }
  std::vector<std::string> result;
  for (auto& [key, name] : subkeys) result.push_back(name);
  return result;
}

std::optional<std::string> Registry::Keys::value(const std::string& keyPath,
                                                 const std::string& name) const {
  const auto key = keys_.find(folded(keyPath));
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.values.find(folded(name));
  if (value == key->second.values.end() || value->second.empty()) return std::nullopt;
  return value->second;
}

}  // namespace platform
