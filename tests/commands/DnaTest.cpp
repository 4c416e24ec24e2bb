// dna: the CSV grammar, the address filter, the digest and the volume serial's
// folding in process; the fingerprint through the built host against a shell
// oracle (the root file system's UUID read by Python's own ioctl call, else its
// id from `stat -f`; the addresses of the machine's devices from sysfs;
// `md5sum`).
#include "commands/CommandTestSupport.h"
#include "commands/DnaCommand.h"
#include "commands/MacCsvGrammar.h"
#include "platform/NetworkAdapters.h"
#include "platform/VolumeSerial.h"
#include "support/ShellOracle.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>

using namespace quori::test;
using QuorivaneLibrary::DnaCommand;
using QuorivaneLibrary::MacCsvGrammar;

namespace {

// The leading blank and the spelling belong to the expected text, as answers are compared whole.
// It is the answer both to an absent and to an empty drive letter.
const std::string kMissingDriverLetter = " Trasação dna - Parâmetro(driverLetter) é obrigatório";

// A null letter leaves the member out altogether, so a test can tell a request without
// driverLetter from one with an empty text.
Json::Value dnaRequest(const Json::Value& driverLetter) {
  Json::Value members(Json::objectValue);
  if (!driverLetter.isNull()) members["driverLetter"] = driverLetter;
  return actionRequest("dna", members);
}

// The digest md5sum gives for the bytes of the text alone: printf %s adds no line feed, which
// would otherwise be hashed too. The final substr drops the line feed that follows the 32 digits.
std::string md5Hex(const std::string& text) {
  return oracle("printf %s " + shellWord(text) + " | md5sum | cut -c1-32").substr(0, 32);
}

// The root file system's UUID as 32 hexadecimal digits, read by Python through
// the kernel's file system UUID request (_IOR(0x15, 0, 17 bytes)); "" when the
// kernel reports none.
std::string oracleRootUuid() {
  // The reply is 17 bytes: the identifier's length, then room for 16 bytes of it. The last
  // argument True has the kernel's answer written back into the bytearray, and min() keeps the
  // slice within those 16 bytes. When the request fails nothing is printed, which reads as no
  // UUID.
  const std::string hex = oracle(
      "python3 -c '\n"
      "import fcntl, os\n"
      "answer = bytearray(17)\n"
      "try:\n"
      "    fcntl.ioctl(os.open(\"/\", os.O_RDONLY), 0x80111500, answer, True)\n"
      "    print(bytes(answer[1:1 + min(answer[0], 16)]).hex(), end=\"\")\n"
      "except OSError:\n"
      "    pass\n"
      "'");
  // Empty text and a text of zeros alone both find no other digit, so a nil UUID counts as none,
  // as volumeSerialFromUuid treats it.
  return hex.find_first_not_of('0') == std::string::npos ? "" : hex;
}

// The XOR of the four 32-bit words of a UUID's hexadecimal digits (a shorter
// identifier filled up with zeros).
std::uint32_t foldedUuid(std::string hex) {
  // Filling up on the right keeps the given bytes in the leading words. The digits
  // 1122334401020304 become the words 11223344, 01020304, 0 and 0, whose XOR is 10203040.
  hex.resize(32, '0');
  std::uint32_t folded = 0;
  // Eight digits make one word, read with the first byte as the high one. stoul is wide enough for
  // words from 80000000 up, which a signed 32-bit reading would reject.
  for (std::size_t i = 0; i < 32; i += 8) folded ^= std::stoul(hex.substr(i, 8), nullptr, 16);
  return folded;
}

// The upper half of the root file system's id as `stat -f` prints it.
std::uint32_t statFileSystemId() {
  // The id is parsed as one 64-bit number before the shift, so leading zeros missing from the
  // print do not move the halves. The upper half corresponds to the first word that
  // volumeSerialFromFsid prefers.
  return static_cast<std::uint32_t>(std::stoull(oracle("stat -f -c %i /"), nullptr, 16) >> 32);
}

// The system drive's serial the host must use, as lower-case hexadecimal: the
// root file system's UUID (oracleRootUuid) folded, else the file system's id.
std::string oracleSerialText(const std::string& uuid) {
  // Both sources are unsigned 32-bit numbers, so std::hex prints them without a sign, prefix or
  // padding: 0 gives "0" and 0x0f6da7be gives "f6da7be". The digest depends on this exact form,
  // which formatHexNumber must share.
  std::ostringstream serial;
  serial << std::hex << (uuid.empty() ? statFileSystemId() : foldedUuid(uuid));
  return serial.str();
}

// What the machine's fingerprint must be: the system drive's serial and the
// addresses of the interfaces backed by a device whose address is their
// permanent one.
Json::Value oracleFingerprint() {
  const std::string serial = oracleSerialText(oracleRootUuid());
  // The device link leaves out interfaces without a device behind them, such as lo, and assignment
  // type 0 is a permanent address. tr removes the colons and the file's own line feed, and echo
  // puts one back, giving one address a line. LC_ALL=C asks for byte order of the names, since the
  // answers are compared as ordered lists. The closing true keeps the exit status from depending
  // on the last interface.
  const std::string macs = oracle(
      "cd /sys/class/net && LC_ALL=C; for i in *; do "
      "[ -e \"$i/device\" ] && [ \"$(cat \"$i/addr_assign_type\")\" = 0 ] && "
      "tr -d ':\\n' < \"$i/address\" && echo; done; true");
  // Stays null until the first append makes it an array, so a machine without a matching interface
  // is expected to answer a null result and not an empty list.
  Json::Value result;
  std::istringstream lines(macs);
  std::string mac;
  while (std::getline(lines, mac)) {
    // A device with an empty address file still yields a line through echo; it has no address to
    // digest.
    if (mac.empty()) continue;
    Json::Value entry(Json::objectValue);
    entry["mac"] = mac;
    // The serial comes first and nothing separates the two, the same joining that makeDnaDigest is
    // held to below.
    entry["dna"] = md5Hex(serial + mac);
    result.append(entry);
  }
  return result;
}

// Taking int values lets the callers write bytes such as 0xfc plainly; the cast here does the
// narrowing that a braced list of unsigned char would demand of computed values.
std::vector<unsigned char> bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (const int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

}  // namespace

// The parser answers true for each of these texts, even where it stops early; what it could not
// read shows in the rows alone. A line end after the last row opens one more row with a single
// empty field, just as the empty text gives one. After an empty line the next field starts at the
// line end itself and is read unquoted, so it takes in the CR LF and the quotes.
TEST(MacCsvGrammarTest, ReadsRowsAsTheGrammarSays) {
  using Rows = std::vector<MacCsvGrammar::Row>;
  const struct {
    const char* name;
    std::string text;
    Rows rows;
  } cases[] = {
      {"getmac lines",
       "\"00-1A-2B-3C-4D-5E\",\"\\Device\\Tcpip_{X}\"\r\n\"N/A\",\"Mídia\"",
       {{"00-1A-2B-3C-4D-5E", "\\Device\\Tcpip_{X}"}, {"N/A", "Mídia"}}},
      {"two quotes in a row stand for nothing", "\"a\"\"b\",c", {{"ab", "c"}}},
      {"empty text", "", {{""}}},
      {"blanks skipped around fields, kept inside quotes",
       " \t\" A \" ,\t\"B\" \r\n",
       {{" A ", "B"}, {""}}},
      {"an unquoted field keeps no blank", " a b ,\"x\"\n\"y\"", {{"ab", "x"}, {"y"}}},
      {"an empty line joins the next line to an unquoted field",
       "\"A\",\"b\"\r\n\r\n\"C\",\"d\"",
       {{"A", "b"}, {"\r\n\"C\"", "d"}}},
      {"a lone CR ends a line", "\"A\"\r\"B\"", {{"A"}, {"B"}}},
      {"a lone LF ends a line", "\"A\"\n\"B\"", {{"A"}, {"B"}}},
      {"an unclosed quote is read unquoted", "\"ab,c", {{"\"ab", "c"}}},
      {"text after a quoted field ends the parse", "\"A\"x\r\n\"B\"", {{"A"}}},
  };
  for (const auto& c : cases) {
    Rows rows;
    std::size_t consumed = 0;
    EXPECT_TRUE(MacCsvGrammar().parse(c.text, rows, consumed)) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// An address is kept when it has six pairs of hexadecimal digits, and it is stored in lower case
// without hyphens. Order and duplicates survive. The row after an empty line is lost because the
// grammar hands over its first field with the line end and the quotes still in it, which is no
// address.
TEST(DnaCommandTest, KeepsTheFirstColumnsThatAreAddresses) {
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> macs;
  } cases[] = {
      {"status row N/A dropped",
       "\"00-1A-2B-3C-4D-5E\",\"eth0\"\r\n\"N/A\",\"Hardware ausente\"",
       {"001a2b3c4d5e"}},
      {"doubled quotes inside the address", "\"00-1A-2B\"\"-3C-4D-5E\",\"x\"", {"001a2b3c4d5e"}},
      {"empty text", "", {}},
      {"the same address twice, in order",
       "\"02-FC-00-00-00-02\",\"a\"\r\n\"02-FC-00-00-00-01\",\"b\"\r\n\"02-FC-00-00-00-02\",\"c\"",
       {"02fc00000002", "02fc00000001", "02fc00000002"}},
      {"the line after an empty line is lost",
       "\"02-FC-00-00-00-01\",\"a\"\r\n\r\n\"02-FC-00-00-00-02\",\"b\"",
       {"02fc00000001"}},
      {"lone CR",
       "\"02-FC-00-00-00-01\",\"a\"\r\"02-FC-00-00-00-02\",\"b\"",
       {"02fc00000001", "02fc00000002"}},
      {"spaces inside the quotes are kept", "\" 00-1A-2B-3C-4D-5E \",\"x\"", {" 001a2b3c4d5e "}},
      {"a tab is no space", "\"\t00-1A-2B-3C-4D-5E\",\"x\"", {}},
      {"unquoted, blanks dropped", "00 - 1A-2B-3C-4D-5E ,x", {"001a2b3c4d5e"}},
      {"five or seven pairs", "\"00-1A-2B-3C-4D\",\"x\"\r\n\"00-1A-2B-3C-4D-5E-6F\",\"y\"", {}},
      {"not hexadecimal", "\"00-1A-2B-3C-4D-5G\",\"x\"", {}},
  };
  for (const auto& c : cases) {
    // A new command for each case, so that no result depends on what an earlier parse left in its
    // list.
    DnaCommand command;
    command.parseMacAddressList(c.output);
    EXPECT_EQ(command.macAddressList(), c.macs) << c.name;
  }
}

// Negative numbers show their 32-bit two's complement pattern, so -1 is ffffffff, and small ones
// are not padded. The text goes into the digest, so one added zero would change each fingerprint.
TEST(DnaCommandTest, FormatsNumbersAsThirtyTwoBitHexadecimal) {
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {{-1, "ffffffff"}, {305419896, "12345678"}, {0, "0"}, {INT_MIN, "80000000"}};
  for (const auto& c : cases) EXPECT_EQ(DnaCommand::formatHexNumber(c.value), c.text) << c.value;
}

// The expected values come from md5sum over the joined text, which holds the order and the absence
// of a separator independently of the command's own hashing.
TEST(DnaCommandTest, DigestsTheSerialFollowedByTheAddress) {
  DnaCommand command;
  EXPECT_EQ(command.makeDnaDigest("1a2b3c4d", "001a2b3c4d5e"), md5Hex("1a2b3c4d001a2b3c4d5e"));
  EXPECT_EQ(command.makeDnaDigest("ffffffff", "02fc00000001"), md5Hex("ffffffff02fc00000001"));
}

// Each row gives the name, the permanent address if known, the current address and its assignment
// type. A known permanent address wins over the current one, as for eth1. Without one the current
// address serves only for type 0, so usb0 is listed and veth1 is not. An address of zeros leaves
// lo and ifb0 out, and gone has no address to list.
TEST(NetworkAdaptersTest, ListsEachAdapterByItsPermanentAddress) {
  using platform::NetworkInterface;
  const std::vector<unsigned char> permanent = bytes({0x02, 0xfc, 0, 0, 0, 0x01});
  const std::vector<unsigned char> zero(6, 0);
  // An address of another length than six bytes: the listing shows it in full, and the command's
  // six-pair filter drops it afterwards.
  std::vector<unsigned char> twenty(20, 0x80);
  const std::vector<NetworkInterface> adapters = {
      {"eth0", permanent, permanent, 0},
      {"lo", zero, zero, 0},
      {"ifb0", zero, bytes({0xa6, 0xd7, 0x8d, 0xac, 0xb9, 0x06}), 1},
      {"usb0", std::nullopt, bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), 0},
      {"veth1", std::nullopt, bytes({0x0e, 0x11, 0x22, 0x33, 0x44, 0x55}), 1},
      {"eth1", bytes({0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e}),
       bytes({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}), 3},
      {"ib0", twenty, twenty, 0},
      {"we\"ird", std::nullopt, bytes({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}), 0},
      {"gone", std::nullopt, {}, -1},
  };
  const std::string listing = platform::macListing(adapters);
  EXPECT_EQ(listing,
            "\"02-FC-00-00-00-01\",\"eth0\"\r\n"
            "\"00-11-22-33-44-55\",\"usb0\"\r\n"
            "\"00-0A-0B-0C-0D-0E\",\"eth1\"\r\n"
            "\"80-80-80-80-80-80-80-80-80-80-80-80-80-80-80-80-80-80-80-80\",\"ib0\"\r\n"
            "\"AA-BB-CC-DD-EE-FF\",\"we\"\"ird\"");
  // The listing is what the command parses, so the two must agree on the format. Of the five rows
  // ib0 is dropped for its length, and the doubled quote in the last name does not disturb the
  // address before it.
  DnaCommand command;
  command.parseMacAddressList(listing);
  EXPECT_EQ(command.macAddressList(), (std::vector<std::string>{"02fc00000001", "001122334455",
                                                                "000a0b0c0d0e", "aabbccddeeff"}));
}

// Words are read with the first byte high and combined by XOR. For the first case 01234567 ^
// 89abcdef is 88888888 and 00112233 ^ 44556677 is 44444444, which together give cccccccc. The
// optional keeps two outcomes apart: words that cancel are a valid serial 0, while a nil or empty
// UUID gives no serial.
TEST(VolumeSerialTest, FoldsTheUuidWithEveryByteCounted) {
  const struct {
    const char* name;
    std::vector<unsigned char> uuid;
    std::optional<std::int32_t> serial;
  } cases[] = {
      {"the XOR of the four words as the text shows them",
       bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
              0x66, 0x77}),
       static_cast<std::int32_t>(0xcccccccc)},
      {"an ext4 UUID",
       bytes({0x4f, 0x3c, 0x9a, 0x2e, 0x7b, 0x1d, 0x4e, 0x8a, 0x9c, 0x5f, 0x2d, 0x6b, 0x8e, 0x1a,
              0x0c, 0x3f}),
       0x2664f5f0},
      {"the last byte counts", bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 1},
      {"the first byte is the high one", bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       INT_MIN},
      {"words that cancel give serial 0", bytes({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}),
       0},
      {"a shorter identifier", bytes({0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x03, 0x04}), 0x10203040},
      {"the nil UUID names nothing", std::vector<unsigned char>(16, 0), std::nullopt},
      {"no UUID", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::volumeSerialFromUuid(c.uuid), c.serial) << c.name;
}

// The second word never enters the serial; it only tells a real first word of 0 from an id that is
// missing. So (0, 7) gives 0 and (0, 0) gives nothing.
TEST(VolumeSerialTest, TheFileSystemIdIsTheFirstWordUnlessThereIsNone) {
  EXPECT_EQ(platform::volumeSerialFromFsid(0x0f6da7be, static_cast<std::int32_t>(0xd50b186a)),
            0x0f6da7be);
  EXPECT_EQ(platform::volumeSerialFromFsid(-2, 0), -2);
  EXPECT_EQ(platform::volumeSerialFromFsid(0, 7), 0);
  EXPECT_EQ(platform::volumeSerialFromFsid(0, 0), std::nullopt);
}

// On a root file system with a UUID the serial is the UUID folded; where the
// kernel reports none (an overlay or tmpfs root, an older kernel, a nil UUID)
// it is the file system's id.
TEST(VolumeSerialTest, IsTheRootFileSystemsUuidFoldedOrElseItsId) {
  const std::string uuid = oracleRootUuid();
  const auto serial = platform::systemVolumeSerialNumber();
  // Stops the test when there is no serial, as the lines below dereference it.
  ASSERT_TRUE(serial.has_value());
  if (uuid.empty()) {
    std::cout << "the root file system reports no UUID: its id stands in\n";
    // The library must find no UUID either; otherwise the two sides would disagree on why the id
    // is used.
    EXPECT_EQ(platform::volumeSerialFromUuid(platform::rootFileSystemUuid()), std::nullopt);
    EXPECT_EQ(static_cast<std::uint32_t>(*serial), statFileSystemId());
  } else {
    EXPECT_EQ(static_cast<std::uint32_t>(*serial), foldedUuid(uuid)) << uuid;
  }
  // Compares the text form as well, since the digest is made from the text and not from the
  // number.
  EXPECT_EQ(DnaCommand::formatHexNumber(*serial), oracleSerialText(uuid));
}

namespace {

// Makes reading the serial fail on any machine, so the error path can be reached without a system
// that lacks both a UUID and an id.
class DnaWithoutSerial : public DnaCommand {
 public:
  bool readDriveSerialNumber(std::string) override { return false; }
};

}  // namespace

// Runs in process because the override exists only in this program and not in the built host. The
// request carries a drive letter, so the answer cannot come from the check for a missing one.
TEST(DnaCommandTest, AnswersErrorWhenTheSerialCannotBeRead) {
  DnaWithoutSerial command;
  EXPECT_EQ(answerInProcess(command, dnaRequest("C")), errorAnswer("error"));
}

// The letter must be present but does not select a drive: C and D answer the same fingerprint. The
// run with a PATH that leads nowhere shows that the host needs no program found through PATH.
TEST(DnaThroughHostTest, AnswersTheMachineFingerprintWhateverTheDrive) {
  HostHome home;
  const Json::Value expected = resultAnswer(oracleFingerprint());
  EXPECT_EQ(home.ask(dnaRequest("C")), expected);
  EXPECT_EQ(home.ask(dnaRequest("D")), expected);
  EXPECT_EQ(home.ask(dnaRequest("C"), {{"PATH", "/nonexistent"}}), expected);
}

TEST(DnaThroughHostTest, RequiresADriveLetter) {
  HostHome home;
  EXPECT_EQ(home.ask(dnaRequest(Json::Value())), errorAnswer(kMissingDriverLetter));
  EXPECT_EQ(home.ask(dnaRequest("")), errorAnswer(kMissingDriverLetter));
}
