#include "platform/Registry.h"

#include "UserFolders.h"
#include "platform/KeyContainer.h"
#include "platform/StoreLocations.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

const char* const kFileName = "registry.reg";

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

// "name"="value", with blanks allowed around "=" and after the value.
bool valueLine(const std::string& line, std::string& name, std::string& value) {
  std::size_t pos = 0;
  if (!quotedText(line, pos, name)) return false;
  pos = skipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '=') return false;
  pos = skipBlanks(line, pos + 1);
  if (!quotedText(line, pos, value)) return false;
  return skipBlanks(line, pos) == line.size();
}

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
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
  registry.file_.parse(fileText);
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

bool Registry::Keys::parse(const std::string& text) {
  keys_.clear();
  Keys read;
  std::string body = text;
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  if (body.find('\0') != std::string::npos) return false;
  std::istringstream lines(body);
  std::string line;
  std::string currentKey;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trimmedBlanks(line);
    if (line.empty() || line[0] == ';') continue;
    const bool header = line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
    const bool wasFirst = first;
    first = false;
    if (header) {
      if (!wasFirst) return false;
    } else if (line.front() == '[' && line.back() == ']') {
      currentKey = line.substr(1, line.size() - 2);
      if (!validKeyPath(currentKey)) return false;
      read.addKey(currentKey);
    } else {
      std::string name, value;
      if (currentKey.empty() || !valueLine(line, name, value)) return false;
      read.setValue(currentKey, name, value);
    }
  }
  keys_ = std::move(read.keys_);
  return true;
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
