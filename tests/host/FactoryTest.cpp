#include "host/BaseConverter.h"
#include "host/QuoriSignerFactory.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <memory>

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
  for (const char* unknown : {"sha256", "MD5", "SHA384", ""}) {
    EXPECT_EQ(factory.createHash(unknown), nullptr) << unknown;
  }
}

TEST(FactoryTest, BaseConvertersAreSharedAndBounded) {
  QuoriSignerFactory a, b;
  for (int kind = 0; kind < 4; ++kind) {
    ASSERT_NE(a.getBaseConverter(kind), nullptr);
    EXPECT_EQ(a.getBaseConverter(kind), b.getBaseConverter(kind));
  }
  EXPECT_EQ(a.getBaseConverter(2)->convert("4095"), "FFF");
  EXPECT_EQ(a.getBaseConverter(-1), nullptr);
  EXPECT_EQ(a.getBaseConverter(4), nullptr);
}

TEST(FactoryTest, BusObjectsAreCreatedOnce) {
  QuoriSignerFactory factory;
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
