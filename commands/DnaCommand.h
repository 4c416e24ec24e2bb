#pragma once

#include "host/Command.h"

#include <cstdint>
#include <string>
#include <vector>

namespace QuorivaneLibrary {

// "dna": a fingerprint of the machine, one {"mac", "dna"} object per network
// adapter address, "dna" being the MD5 (hexadecimal) of the system drive's
// serial number text followed by the address. "result" is null when no
// address is found. A missing "driverLetter" answers
// " Trasação dna - Parâmetro(driverLetter) é obrigatório"; a serial number
// that cannot be read answers "error".
class DnaCommand : public Command {
 public:
  std::string execute(Message* request) override;

  // Appends the system drive's serial number (formatHexNumber) to the serial
  // text; the drive letter is not used (the system drive is always read).
  // False, nothing appended, when the serial number cannot be read.
  virtual bool readDriveSerialNumber(std::string driveLetter);

  // Lists the adapters' addresses in getmac's CSV form and parses them.
  void readMacAddresses();
  // Fills the address list from getmac CSV text: the first column of each row,
  // without "-" and in lower case, when it is 12 hexadecimal digits (blanks
  // around them allowed and kept). Rows are kept in order, duplicates too.
  void parseMacAddressList(const std::string& output);
  // The 32 lower-case hexadecimal digits of MD5(serial text + MAC text).
  std::string makeDnaDigest(const std::string& serial, const std::string& mac);
  // The number as lower-case hexadecimal without leading zeros, a negative one
  // as its 32-bit two's complement (-1 gives "ffffffff").
  static std::string formatHexNumber(std::int32_t value);

  const std::vector<std::string>& macAddressList() const { return macAddresses; }

 protected:
  std::string driveSerial;
  std::vector<std::string> macAddresses;
};

}  // namespace QuorivaneLibrary
