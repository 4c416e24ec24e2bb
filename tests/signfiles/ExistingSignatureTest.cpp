// What may give way to a new signature file: ExistingSignature's verdict on
// files signed by `openssl cms` in every form it writes, and on files that
// only look like them; SignatureOutputFile acting on that verdict.
#include "FileDescriptor.h"
#include "LocalHttpServer.h"
#include "SignatureFixtures.h"
#include "commands/ExistingSignature.h"
#include "commands/SignatureOutputFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace quori::test;
using QuorivaneLibrary::ExistingSignature;
using QuorivaneLibrary::SignatureOutputFile;
using Verdict = ExistingSignature::Verdict;

namespace {

// The suite runs openssl once to sign a handful of sample files, and each test then asks check()
// whether a signature belongs to a data file. The signatures, and the damaged variants made from
// them, sit in one shared TempDir that lives as long as the suite. Tests name those files through
// file() and only read them, apart from the nesting test, which adds a file of its own; a test
// that changed a shared file would change the ground under the others.
class ExistingSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string signer = signerOptions("signer");
    const std::string signer2 = signerOptions("signer2");
    const std::string data = sampleText();
    writeFile(file("data.bin"), data);
    // One byte more and one byte less than data.bin, otherwise equal to it, so a comparison that
    // stops at the shorter of two lengths takes them for the same data.
    writeFile(file("longer.bin"), data + "x");
    writeFile(file("shorter.bin"), data.substr(0, data.size() - 1));
    writeFile(file("empty.bin"), "");
    // Content of many segments when streamed.
    std::string large = pseudoRandomBytes(3 * 1024 * 1024 + 12345);
    writeFile(file("large.bin"), large);
    const std::string sign = "openssl cms -sign -binary -outform DER -in ";
    const std::string commands[] = {
        sign + file("data.bin") + signer + " -out " + file("detached.p7s"),
        sign + file("data.bin") + signer + " -stream -out " + file("detached-ber.p7s"),
        sign + file("data.bin") + signer + " -nodetach -out " + file("attached.p7m"),
        sign + file("data.bin") + signer + " -nodetach -stream -out " + file("attached-ber.p7m"),
        sign + file("data.bin") + signer + signer2 + " -out " + file("two.p7s"),
        sign + file("data.bin") + signer2 + " -md sha512 -nodetach -out " + file("sha512.p7m"),
        sign + file("data.bin") + signer + " -noattr -out " + file("noattr.p7s"),
        sign + file("empty.bin") + signer + " -nodetach -out " + file("empty.p7m"),
        sign + file("large.bin") + signer + " -nodetach -stream -out " + file("large.p7m"),
        sign + file("longer.bin") + signer + " -out " + file("longer.p7s"),
        sign + file("longer.bin") + signer + " -nodetach -out " + file("longer.p7m"),
        "openssl cms -encrypt -binary -outform DER -in " + file("data.bin") + " -out " +
            file("enveloped.p7m") + " " + LocalHttpServer::fixture("signer.pem"),
    };
    // The tests rely on all of these outputs, so the first command that fails ends the set-up and
    // shows what openssl printed.
    for (const std::string& command : commands) {
      std::string output;
      ASSERT_EQ(shell(command, &output), 0) << command << "\n" << output;
    }
    const std::string attached = readFile(file("attached.p7m"));
    // The data's own digests over other content of the same length.
    std::string otherContent = attached;
    // An attached signature holds the content as plain bytes, so a piece of the sample text can be
    // searched for directly.
    const std::size_t at = otherContent.find("line ");
    ASSERT_NE(at, std::string::npos);
    // Swapping one letter for another leaves all DER lengths right. The structure still parses and
    // its message digest still fits data.bin, so only a look at the embedded content tells the
    // difference.
    otherContent[at] = 'L';
    writeFile(file("other-content.p7m"), otherContent);
    writeFile(file("trailing.p7m"), attached + "x");
    writeFile(file("cut.p7m"), attached.substr(0, attached.size() - 10));
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string file(const std::string& name) { return dir_->file(name); }

  // The verdict on the file existing; the same bytes judged in memory (a
  // signature about to be written) must get the same one.
  static Verdict check(const std::string& existing, const std::string& data) {
    const quori::FileDescriptor existingFd(::open(file(existing).c_str(), O_RDONLY | O_CLOEXEC));
    const quori::FileDescriptor dataFd(::open(file(data).c_str(), O_RDONLY | O_CLOEXEC));
    const Verdict onFile = ExistingSignature::check(existingFd.get(), dataFd.get());
    const std::string bytes = readFile(file(existing));
    // Both calls share dataFd, so the verdicts agree only if the second call does not depend on
    // the read position the first one left behind.
    const Verdict inMemory = ExistingSignature::check(
        std::vector<unsigned char>(bytes.begin(), bytes.end()), dataFd.get());
    EXPECT_EQ(inMemory, onFile) << existing << " judged in memory";
    return onFile;
  }

  static TempDir* dir_;
};
TempDir* ExistingSignatureTest::dir_ = nullptr;

TEST_F(ExistingSignatureTest, ASignatureOfTheSameDataInEveryForm) {
  // The detached forms hold no content and the attached ones do; two.p7s has two signers, and
  // sha512.p7m a digest other than the default. The verdict must be the same for all.
  const char* const signatures[] = {"detached.p7s",     "detached-ber.p7s", "attached.p7m",
                                    "attached-ber.p7m", "two.p7s",          "sha512.p7m"};
  for (const char* signature : signatures) {
    EXPECT_EQ(check(signature, "data.bin"), Verdict::SameData) << signature;
  }
  EXPECT_EQ(check("empty.p7m", "empty.bin"), Verdict::SameData);
  EXPECT_EQ(check("large.p7m", "large.bin"), Verdict::SameData) << "content in segments";
}

TEST_F(ExistingSignatureTest, AnythingElse) {
  // Each pair fails for one reason only, named in why. The signature in noattr.p7s really is of
  // data.bin, but without signed attributes it has no digest to compare, so it counts as other
  // data and is not given up.
  struct Case {
    const char* existing;
    const char* data;
    const char* why;
  } cases[] = {
      {"longer.p7s", "data.bin", "detached signature of other data"},
      {"longer.p7m", "data.bin", "attached signature of other data"},
      {"attached.p7m", "longer.bin", "data longer than the content"},
      {"attached.p7m", "shorter.bin", "data shorter than the content"},
      {"other-content.p7m", "data.bin", "digests of the data over other content"},
      {"noattr.p7s", "data.bin", "no message digest to compare"},
      {"enveloped.p7m", "data.bin", "CMS, but no SignedData"},
      {"data.bin", "data.bin", "no CMS at all"},
      {"empty.bin", "empty.bin", "an empty file"},
      {"trailing.p7m", "data.bin", "bytes after the signature"},
      {"cut.p7m", "data.bin", "a signature cut short"},
      {"large.p7m", "data.bin", "a large attached signature of other data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.existing, c.data), Verdict::OtherData) << c.why;
  }
}

TEST_F(ExistingSignatureTest, NestingDeeperThanAnySignatureIsRefusedNotFollowed) {
  // A SignedData whose certificates field opens element after element of
  // indefinite length.
  std::string nested = std::string(
      "\x30\x80\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02\xA0\x80\x30"
      "\x80\x02\x01\x01\x31\x00\x30\x0B\x06\x09\x2A\x86\x48\x86\xF7\x0D"
      "\x01\x07\x01",
      35);
  // Two million bytes that open a million levels and close none. A parser that recursed once per
  // level would exhaust its stack here, so the depth has to be limited while reading.
  for (int i = 0; i < 1000000; ++i) nested += "\xA0\x80";
  writeFile(file("nested.p7s"), nested);
  EXPECT_EQ(check("nested.p7s", "data.bin"), Verdict::OtherData);
}

// Drives SignatureOutputFile alone, with a lambda in place of the real check, so acceptance is
// whatever the test says. Each test has its own folder.
class SignatureOutputFileTest : public ::testing::Test {
 protected:
  // Writes bytes to target through commit(accept): the outcome, and the
  // descriptors the check was handed.
  SignatureOutputFile::Commit write(const std::string& target, bool accept) {
    // The order is create, write, commit. The target name is only decided on in commit, which
    // calls the lambda just when there is an existing regular file to judge.
    SignatureOutputFile out(target);
    EXPECT_TRUE(out.create());
    EXPECT_TRUE(out.write("new", 3));
    return out.commit([&](int fd) {
      judged.push_back(fd);
      return accept;
    });
  }

  TempDir dir;
  std::vector<int> judged;
};

TEST_F(SignatureOutputFileTest, AFreeNameIsTakenWithoutAsking) {
  EXPECT_EQ(write(dir.file("new.p7s"), false), SignatureOutputFile::Commit::Written);
  EXPECT_TRUE(judged.empty());
  EXPECT_EQ(readFile(dir.file("new.p7s")), "new");
}

TEST_F(SignatureOutputFileTest, AnExistingFileIsReplacedOnlyWhenAccepted) {
  const std::string target = dir.file("old.p7s");
  writeFile(target, "old");
  // A refusal must leave the old bytes in place, so the same target can be tried again with
  // acceptance; judged holds one entry at that point.
  EXPECT_EQ(write(target, false), SignatureOutputFile::Commit::Refused);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(judged.size(), 1u);
  EXPECT_EQ(write(target, true), SignatureOutputFile::Commit::Written);
  EXPECT_EQ(readFile(target), "new");
  // The refused attempt and the accepted one both wrote bytes somewhere first; the folder listing
  // proves that neither left a temporary file.
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"old.p7s"});
}

TEST_F(SignatureOutputFileTest, WhatIsNoRegularFileStaysUnjudged) {
  const std::string fifo = dir.file("fifo.p7s");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.p7s");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string link = dir.file("link.p7s");
  writeFile(dir.file("aimed"), "aimed");
  ASSERT_EQ(::symlink(dir.file("aimed").c_str(), link.c_str()), 0);
  // The lambda would accept, so NotRegular can only come from the kind of target. The link points
  // to a regular file, which shows that the link itself is examined and not followed.
  for (const std::string& target : {fifo, folder, link}) {
    EXPECT_EQ(write(target, true), SignatureOutputFile::Commit::NotRegular) << target;
  }
  EXPECT_TRUE(judged.empty());
  EXPECT_EQ(readFile(dir.file("aimed")), "aimed");
}

}  // namespace
