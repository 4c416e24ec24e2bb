// The network adapters' hardware addresses, listed as the Windows tool getmac
// prints them in CSV form without a header ("getmac /FO CSV /nh"), read
// without any child process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the system tells of one network interface.
struct NetworkInterface {
  std::string name;
  // The permanent (burnt-in) address; nothing when the query failed.
  std::optional<std::vector<unsigned char>> permanentAddress;
  // The current address (sysfs "address"); empty when unreadable.
  std::vector<unsigned char> address;
  // sysfs "addr_assign_type": 0 permanent, 1 random, 2 stolen, 3 set by the
  // user; -1 when unreadable.
  int addressAssignType = -1;
};

// Every entry of /sys/class/net, in name order, whatever its link state.
std::vector<NetworkInterface> networkInterfaces();

// The address that identifies the adapter: its permanent address when the
// query answered one (all zero, as loopback and randomly addressed interfaces
// report, drops it), else its current address when that is its permanent one
// (addr_assign_type 0, not all zero). Nothing otherwise.
std::optional<std::vector<unsigned char>> identifyingAddress(const NetworkInterface& adapter);

// One getmac CSV line per adapter with an identifying address, in order:
// "02-FC-00-00-00-01","eth0" (upper-case hexadecimal pairs joined by "-", the
// name's quotes doubled), lines joined by CR LF.
std::string macListing(const std::vector<NetworkInterface>& adapters);

}  // namespace platform
