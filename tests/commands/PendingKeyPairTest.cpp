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

// Names a listing would show otherwise than they are (blank, padded, drawn
// as nothing), each beside a name that differs from it in that only.
TEST(PendingKeyPairTest, AnAliasShowsAsItIsNamed) {
  const AliasCase cases[] = {
      // Other letters stay, also where a refused character is near.
      {"Fatura-Jos\u00e9", true},
      {"\u8acb\u6c42\u66f8", true},
      {"\ud55c\uae00", true},
      {"Chave 2024", true},
      {"a\u00a0b", true},
      {"a\u3000b", true},
      {"\u2801", true},
      {"\U0001F600", true},
      {"\uFFFD", true},
      // Default-ignorable code points: the whole property, its ends.
      {"a\u00ad", false},
      {"\u034f", false},
      {"a\u034fb", false},
      {"a\u061cb", false},
      {"\u115f", false},
      {"\u1160", false},
      {"\u3164", false},
      {"\uffa0", false},
      {"a\u17b4", false},
      {"a\u180b", false},
      {"a\u180f", false},
      {"a\u200b", false},
      {"a\u2065b", false},
      {"inv\ufe00oice", false},
      {"inv\ufe0foice", false},
      {"a\ufeff", false},
      {"a\ufff0", false},
      {"a\ufff8", false},
      {"a\U0001bca0", false},
      {"a\U0001d17a", false},
      {"a\U000e0000", false},
      {"a\U000e0100", false},
      {"a\U000e0fff", false},
      {"a\U000e1000", true},
      {"a\u2066", false},
      // Drawn as nothing.
      {"\u2800", false},
      {"a\u2800b", false},
      // Blank, or white space at an end.
      {" ", false},
      {"   ", false},
      {"\u00a0", false},
      {"\u3000", false},
      {" invoice", false},
      {"invoice ", false},
      {"invoice\u00a0", false},
      {"\u2003invoice", false},
      {"invoice\u202f", false},
      {"\u1680a", false},
      {"a\u205f", false},
      {"a\t", false},
      // Bytes that are no UTF-8: an unpaired surrogate as the request's
      // reader writes it, a lone continuation byte, a cut sequence, an
      // overlong encoding.
      {"\xed\xb0\x80x", false},
      {"x\xed\xa0\x80", false},
      {"a\x80", false},
      {"Jos\xc3", false},
      {"\xc0\xaf", false},
      {"\xf4\x90\x80\x80", false},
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
