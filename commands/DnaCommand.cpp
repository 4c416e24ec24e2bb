/*
 * Builds the machine's fingerprints by hashing one volume serial text with each adapter address in
 * turn. execute fills driveSerial first, then macAddresses, and hashes last, so both members hold
 * the state of the latest request. The addresses travel as CSV text through MacCsvGrammar to a
 * filter that normalises them and drops what is not an address. A missing parameter answers with
 * its own text; other failures are logged and only marked as failed.
 */
#include "commands/DnaCommand.h"

#include "Hex.h"
#include "QuoriLog.h"
#include "RequestVocabulary.h"
#include "commands/MacCsvGrammar.h"
#include "host/CommandResponseGuard.h"
#include "host/Message.h"
#include "host/ParamException.h"
#include "host/QuoriApplication.h"
#include "platform/NetworkAdapters.h"
#include "platform/VolumeSerial.h"

#include <cstdio>
#include <stdexcept>

namespace QuorivaneLibrary {

namespace {

const char* const kMissingDriverLetter = " Trasação dna - Parâmetro(driverLetter) é obrigatório";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The whole text is blanks, six pairs of hexadecimal digits, blanks.
bool isMacText(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const std::size_t last = text.find_last_not_of(' ');
  // Only the outer blanks are left out of the count: with one blank on each side, first is 1 and
  // last is 12, giving 12.
  if (last - first + 1 != 12) return false;
  for (std::size_t i = first; i <= last; ++i) {
    if (!isHexDigit(text[i])) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  const char* const space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string DnaCommand::execute(Message* request) {
  CommandAnswer<Json::Value> answer(*this, CommandResponseGuard::Form::Text);
  try {
    if (request->get(DictionaryFields::DRIVER_LETTER_FIELD).empty()) {
      throw ParamException(kMissingDriverLetter);
    }
    // readDriveSerialNumber appends, so without this a second request on the same object would
    // hash two serials in a row.
    driveSerial.clear();
    if (!readDriveSerialNumber(request->get(DictionaryFields::DRIVER_LETTER_FIELD))) {
      logInfoText("The volume serial number of the system drive could not be read");
      throw std::runtime_error("no volume serial number");
    }
    // A listing that does not parse leaves the list empty and raises no error, so the loop below
    // adds nothing.
    readMacAddresses();
    for (const std::string& mac : macAddresses) {
      Json::Value entry(Json::objectValue);
      entry["mac"] = mac;
      entry["dna"] = makeDnaDigest(driveSerial, mac);
      answer.result.append(entry);
    }
  } catch (const ParamException& e) {
    answer.errorText = e.what();
    logInfo("Exception in DnaCommand::execute - %v", answer.errorText);
    answer.failed = true;
  } catch (...) {
    logInfoText("Exception in DnaCommand::execute");
    answer.failed = true;
  }
  return "";
}

bool DnaCommand::readDriveSerialNumber(std::string) {
  const auto serial = platform::systemVolumeSerialNumber();
  if (!serial) return false;
  driveSerial += formatHexNumber(*serial);
  return true;
}

void DnaCommand::readMacAddresses() {
  const std::string listing = platform::macListing(platform::networkInterfaces());
  logInfo("MAC address listing - %v", listing);
  parseMacAddressList(trimmed(listing));
}

void DnaCommand::parseMacAddressList(const std::string& output) {
  // Cleared before parsing, so a failed parse cannot leave the addresses of an earlier request
  // behind.
  macAddresses.clear();
  std::vector<MacCsvGrammar::Row> rows;
  std::size_t consumed = 0;
  if (!MacCsvGrammar().parse(output, rows, consumed)) {
    logInfoText("Erro montando lista DNA");
    return;
  }
  logInfoText("Loop parser");
  for (const MacCsvGrammar::Row& row : rows) {
    std::string mac = row.empty() ? std::string() : row.front();
    logInfo("Mac Address to parse - %v", mac);
    std::string address;
    for (const char c : mac) {
      // "00-1A-2B-3C-4D-5E" becomes "001a2b3c4d5e"; the digest depends on these exact characters.
      if (c == '-') continue;
      address.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (!isMacText(address)) continue;
    logInfo("Mac Address - (%v)", address);
    macAddresses.push_back(std::move(address));
  }
}

std::string DnaCommand::makeDnaDigest(const std::string& serial, const std::string& mac) {
  // The two texts are joined with no separator, serial first; changing either format changes every
  // fingerprint.
  return quori::toHex(QuoriApplication::getInstance()->md5(serial + mac));
}

std::string DnaCommand::formatHexNumber(std::int32_t value) {
  char text[16];
  // At most eight digits and the terminator, so 16 bytes suffice; 2587 gives "a1b".
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
  return text;
}

}  // namespace QuorivaneLibrary
