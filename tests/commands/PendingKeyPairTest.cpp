#include "commands/PendingKeyPair.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using QuorivaneLibrary::PendingKeyPair;

namespace {

struct AliasCase {
  std::string alias;
  bool valid;
};

TEST(PendingKeyPairTest, AnAliasNamesOneFileOfTheProfileFolder) {
  const AliasCase cases[] = {
      {"a", true},
      {"Chave José", true},
      {"..x", true},
      {std::string(200, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\x7f", false},
      {std::string(201, 'a'), false},
  };
  for (const AliasCase& c : cases) {
    EXPECT_EQ(PendingKeyPair::isValidAlias(c.alias), c.valid) << c.alias;
  }
}

TEST(PendingKeyPairTest, ThePathIsTheAliasWithItsEndingInHome) {
  quori::test::ScopedEnvironment environment;
  environment.set("HOME", "/home/someone");
  EXPECT_EQ(PendingKeyPair::pathFor("a"), "/home/someone/a.pfxk");
  EXPECT_THROW(PendingKeyPair::pathFor("../a"), std::invalid_argument);
}

}  // namespace
