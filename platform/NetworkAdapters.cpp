/*
 * Gathers what the kernel tells of each network interface and turns it into a CSV text of hardware
 * addresses. Data runs one way: networkInterfaces collects the raw facts by ioctl and from sysfs,
 * identifyingAddress picks one address or none from them, and macListing formats what was picked.
 * A failed query or read is not an error here but is kept as an absent address, an empty one or
 * -1, and the choice is made on those values later.
 */
#include "platform/NetworkAdapters.h"

#include "Hex.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

const char* const kNetClassFolder = "/sys/class/net";
// MAX_ADDR_LEN of the kernel: no hardware address is longer.
constexpr std::size_t kMaxAddressLength = 32;

// Only a handle for the ioctl; nothing is sent through it. Copying is deleted because two owners
// would close the same descriptor twice.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Closes the directory on each way out of the scan, and holds null when it could not be opened.
class Folder {
 public:
  explicit Folder(const char* path) : dir_(opendir(path)) {}
  ~Folder() {
    if (dir_) closedir(dir_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

std::vector<std::string> interfaceNames() {
  std::vector<std::string> names;
  Folder folder(kNetClassFolder);
  if (!folder.get()) return names;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir promises no order. Names sort by bytes, so "eth10" comes before "eth2".
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be read gives an empty line, which addressBytes turns into no bytes and
// assignType into -1.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "02:fc:00:00:00:01" as bytes; empty when the text is anything else.
std::vector<unsigned char> addressBytes(const std::string& text) {
  std::vector<unsigned char> bytes;
  // Each round takes two digits and the colon after them. "02:fc" is read at 0 and 3 and ends at
  // 6; "02:" fails for its trailing colon, "02:f" for its missing digit.
  for (std::size_t at = 0; at < text.size(); at += 3) {
    if (at + 2 > text.size()) return {};
    if (at + 2 < text.size() && (text[at + 2] != ':' || at + 3 == text.size())) return {};
    const int high = hexDigit(text[at]);
    const int low = hexDigit(text[at + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

// At most three digits are taken, so the value stays within 999 and cannot overflow; a sign or a
// blank gives -1.
int assignType(const std::string& text) {
  if (text.empty() || text.size() > 3) return -1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::vector<unsigned char>> permanentAddress(const Socket& socket,
                                                           const std::string& name) {
  // A name shorter than IFNAMSIZ leaves at least one zero of the cleared ifr_name behind it, so
  // the copy below ends properly.
  if (socket.fd() < 0 || name.size() >= IFNAMSIZ) return std::nullopt;
  // The request's header followed by room for the longest address.
  alignas(
      ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kMaxAddressLength] = {};
  auto* request = reinterpret_cast<ethtool_perm_addr*>(buffer);
  request->cmd = ETHTOOL_GPERMADDR;
  // Going in, size is the room after the header; coming back, it is the length of the address
  // written there.
  request->size = kMaxAddressLength;
  ifreq query{};
  std::memcpy(query.ifr_name, name.data(), name.size());
  query.ifr_data = reinterpret_cast<char*>(request);
  if (ioctl(socket.fd(), SIOCETHTOOL, &query) != 0) return std::nullopt;
  // The answered length is capped at the room given, so the copy never reads past the buffer.
  const std::size_t size = std::min<std::size_t>(request->size, kMaxAddressLength);
  const unsigned char* address = buffer + sizeof(ethtool_perm_addr);
  return std::vector<unsigned char>(address, address + size);
}

bool allZero(const std::vector<unsigned char>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// Quotes inside are doubled, so a"b becomes "a""b".
std::string quotedField(const std::string& text) {
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field.push_back('"');
    field.push_back(c);
  }
  return field + "\"";
}

}  // namespace

std::vector<NetworkInterface> networkInterfaces() {
  std::vector<NetworkInterface> adapters;
  // One socket serves all the queries. If it could not be opened, the adapters still get their
  // sysfs values.
  const Socket socket;
  for (const std::string& name : interfaceNames()) {
    const std::string folder = std::string(kNetClassFolder) + "/" + name;
    NetworkInterface adapter;
    adapter.name = name;
    adapter.permanentAddress = permanentAddress(socket, name);
    adapter.address = addressBytes(firstLine(folder + "/address"));
    adapter.addressAssignType = assignType(firstLine(folder + "/addr_assign_type"));
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::optional<std::vector<unsigned char>> identifyingAddress(const NetworkInterface& adapter) {
  if (adapter.permanentAddress) {
    // An answered query is final: an empty or all-zero answer does not fall back to the current
    // address.
    if (adapter.permanentAddress->empty() || allZero(*adapter.permanentAddress))
      return std::nullopt;
    return adapter.permanentAddress;
  }
  if (adapter.addressAssignType != 0 || adapter.address.empty() || allZero(adapter.address)) {
    return std::nullopt;
  }
  return adapter.address;
}

std::string macListing(const std::vector<NetworkInterface>& adapters) {
  std::string listing;
  for (const NetworkInterface& adapter : adapters) {
    const auto address = identifyingAddress(adapter);
    if (!address) continue;
    // Tests the text and not the position, since the first adapters may have been skipped; no line
    // end leads or trails.
    if (!listing.empty()) listing += "\r\n";
    listing += quotedField(quori::toHex(*address, quori::HexCase::Upper, '-')) + "," +
               quotedField(adapter.name);
  }
  return listing;
}

}  // namespace platform
