/*
 * Runs command lines through the shell and turns their exit status into a test result: one path
 * throws, the other records a test failure and lets the test go on.
 */
#include "support/ShellOracle.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quori::test {

// Everything but a single quote is literal between single quotes, so only that character needs
// work: a'b becomes 'a'\''b'. Empty text gives '', still one word.
std::string shellWord(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

std::string oracle(const std::string& commandLine) {
  std::string output;
  const int status = shell(commandLine, &output);
  if (status != 0) {
    throw std::runtime_error("oracle failed (" + std::to_string(status) + "): " + commandLine +
                             "\n" + output);
  }
  return output;
}

void expectOpensslVerifies(const std::string& keyArguments, const std::string& digest,
                           const std::string& data, const std::string& signature) {
  // openssl reads both inputs from files, which go with this folder on return.
  TempDir dir;
  writeFile(dir.file("data"), data);
  writeFile(dir.file("signature"), signature);
  std::string output;
  // keyArguments stays unquoted because it holds several shell words; paths inside it must already
  // be quoted where needed.
  const std::string command = "openssl pkeyutl -verify " + keyArguments + " -rawin -digest " +
                              digest + " -in " + shellWord(dir.file("data")) + " -sigfile " +
                              shellWord(dir.file("signature"));
  EXPECT_EQ(shell(command, &output), 0) << digest << ": " << output;
}

}  // namespace quori::test
