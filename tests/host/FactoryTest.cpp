/*
 * Checks the objects that QuoriSignerFactory hands out and who owns them. Each hash is freed by
 * the test that asked for it, whereas converters are shared between factories, and a factory
 * returns the same bus objects on every call. Names and numbers it does not know give null. The
 * converters are also compared with OpenSSL's texts of random numbers, in both directions.
 */
#include "OpenSslPtr.h"
#include "host/BaseConverter.h"
#include "host/QuoriSignerFactory.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using QuorivaneLibrary::BaseConverter;
using QuorivaneLibrary::QuoriSignerFactory;

namespace {

TEST(FactoryTest, HashesByExactName) {
  QuoriSignerFactory factory;
  const std::pair<const char*, unsigned> known[] = {{"SHA1", 20},   {"SHA-1", 20},
                                                    {"SHA256", 32}, {"SHA-256", 32},
                                                    {"SHA512", 64}, {"SHA-512", 64}};
  for (const auto& [name, size] : known) {
    std::unique_ptr<CryptoPP::HashTransformation> hash(factory.createHash(name));
    ASSERT_NE(hash, nullptr) << name;
    EXPECT_EQ(hash->DigestSize(), size) << name;
  }
  // A name must match exactly, case included, and an unknown one gives null rather than an
  // exception, so callers have to check.
  for (const char* unknown : {"sha256", "MD5", "SHA384", ""}) {
    EXPECT_EQ(factory.createHash(unknown), nullptr) << unknown;
  }
}

TEST(FactoryTest, BaseConvertersAreSharedAndBounded) {
  QuoriSignerFactory a, b;
  for (int kind = 0; kind < 4; ++kind) {
    ASSERT_NE(a.getBaseConverter(kind), nullptr);
    // Two factories return the same pointer, so a caller must not delete a converter.
    EXPECT_EQ(a.getBaseConverter(kind), b.getBaseConverter(kind));
  }
  // 4095 is 15 * 256 + 15 * 16 + 15, hence FFF. Kinds outside 0 to 3 give null.
  EXPECT_EQ(a.getBaseConverter(2)->convert("4095"), "FFF");
  EXPECT_EQ(a.getBaseConverter(-1), nullptr);
  EXPECT_EQ(a.getBaseConverter(4), nullptr);
}

// Decimal and hexadecimal texts of one number, as the crypto library writes
// them (no leading zero, upper-case hexadecimal).
std::pair<std::string, std::string> decimalAndHex(const BIGNUM* number) {
  // OpenSSL allocates both texts, so they are copied into strings and then released with
  // OPENSSL_free.
  char* decimal = BN_bn2dec(number);
  char* hex = BN_bn2hex(number);
  std::string hexText = hex;
  // BN_bn2hex writes whole bytes, so 10 comes as "0A" and is cut to "A". The min keeps the last
  // digit when all are zeros, where find_first_not_of returns npos.
  hexText.erase(0, std::min(hexText.find_first_not_of('0'), hexText.size() - 1));
  std::pair<std::string, std::string> texts(decimal, hexText);
  OPENSSL_free(decimal);
  OPENSSL_free(hex);
  return texts;
}

TEST(FactoryTest, BaseConvertersConvertNumbersOfAnyLengthExactly) {
  QuoriSignerFactory factory;
  BaseConverter& toBinary = *factory.getBaseConverter(0);
  BaseConverter& fromBinary = *factory.getBaseConverter(1);
  BaseConverter& toHex = *factory.getBaseConverter(2);
  BaseConverter& fromHex = *factory.getBaseConverter(3);
  // Certificate serial numbers run to 20 bytes and beyond.
  for (int bytes = 1; bytes <= 40; ++bytes) {
    const quori::BignumPtr number(BN_new());
    // BN_RAND_TOP_ANY allows leading zero bits, so the number may be shorter than asked for, or
    // even zero.
    ASSERT_EQ(BN_rand(number.get(), bytes * 8, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), 1);
    const auto [decimal, hex] = decimalAndHex(number.get());
    EXPECT_EQ(fromHex.convert(hex), decimal) << hex;
    EXPECT_EQ(fromHex.convert("00" + hex), decimal) << hex;
    EXPECT_EQ(toHex.convert(decimal), hex) << decimal;
    const std::string binary = toBinary.convert(decimal);
    // BN_num_bits gives 0 for zero, but the converter writes the one digit "0", hence the max. The
    // number 5 has 3 bits and gives "101".
    EXPECT_EQ(binary.size(), static_cast<std::size_t>(std::max(BN_num_bits(number.get()), 1)));
    EXPECT_EQ(fromBinary.convert(binary), decimal) << binary;
  }
  for (const auto& [text, decimal] : std::vector<std::pair<std::string, std::string>>{
           {"", "0"}, {"0", "0"}, {"000", "0"}, {"000A", "10"}, {"FF", "255"}, {"100", "256"}}) {
    EXPECT_EQ(fromHex.convert(text), decimal) << text;
  }
  EXPECT_THROW(fromHex.convert("0G"), std::runtime_error);
}

TEST(FactoryTest, BusObjectsAreCreatedOnce) {
  QuoriSignerFactory factory;
  // Both calls must return the same pointer, so that everything built by one factory meets on one
  // bus.
  EXPECT_EQ(factory.getChannel(), factory.getChannel());
  EXPECT_EQ(factory.getChannelAdapter(), factory.getChannelAdapter());
  EXPECT_EQ(factory.getReceiver(), factory.getReceiver());
}

TEST(FactoryTest, DialogLibraryIsLoadedFromTheProgramFolder) {
  // The tests run from the folder the dialog library is built into.
  QuoriSignerFactory factory;
  EXPECT_NE(factory.getLibraryHandle("QuoriSignerHostUI.dll"), nullptr);
  EXPECT_EQ(factory.getLibraryHandle("other.dll"), nullptr);
  EXPECT_NE(factory.setPasswordPolicyProc(), nullptr);
}

}  // namespace
