// listCertificates in process, over a repository of the tests' own: every
// object compared member by member with what openssl reads from the same
// certificate, and the cases that must not end the listing.
#include "KeyFileRepository.h"
#include "SigningTestSupport.h"
#include "commands/ListCertificatesCommand.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace quori::test;

namespace {

// The command over given repositories instead of the factory's.
class ListCommand : public QuorivaneLibrary::ListCertificatesCommand {
 public:
  // Both functions must be set before the command needs them, since calling an empty std::function
  // throws.
  std::function<quori::signer::Repository*(const std::string&, const std::string&)> open;
  std::function<quori::signer::Repository*()> openChain;
  std::vector<std::string> openedKinds;

 protected:
  // open and openChain make a new repository; the command owns it.
  std::unique_ptr<quori::signer::Repository> openRepository(const std::string& kind,
                                                            const std::string& provider) override {
    // The kind is noted before open runs, so it is recorded even when open throws.
    openedKinds.push_back(kind);
    return std::unique_ptr<quori::signer::Repository>(open(kind, provider));
  }
  std::unique_ptr<quori::signer::Repository> openChainRepository() override {
    return std::unique_ptr<quori::signer::Repository>(openChain());
  }
};

// The empty key file makes each entry a certificate without a private key, which is enough for
// listing.
std::vector<KeyFileRepository::Entry> entries(const std::vector<std::string>& pems) {
  std::vector<KeyFileRepository::Entry> list;
  for (const auto& pem : pems) list.push_back({pem, ""});
  return list;
}

// The stores of the chains: the test PKI's CAs.
KeyFileRepository* caStores() {
  // Returned as a bare pointer because openChain has that type; openChainRepository() takes
  // ownership of it.
  return new KeyFileRepository(
      entries({pki::pem("root"), pki::pem("intermediate"), pki::pem("issuing")}));
}

// End-entity certificates of every shape the listing describes.
std::vector<std::string> listedCertificates() {
  std::vector<std::string> pems;
  for (const char* name : {"person", "company", "policy-vacant", "policy-unknown", "policy-none",
                           "dates-utctime", "dates-generalized", "expired", "no-cn"}) {
    pems.push_back(pki::pem(name));
  }
  pems.push_back(issuedCertificate("Sem Uso de Chave", "issuing", "4242", ""));
  // Another issuer, between two certificates of the first: its own chain.
  pems.insert(pems.begin() + 1,
              issuedCertificate("Emitido pela Intermediaria", "intermediate", "777"));
  // The order matters, because the expected answer is an array built from this same list: person,
  // the certificate of the intermediate, company, and so on, with the one numbered 4242 last.
  return pems;
}

TEST(ListCertificatesCommandTest, EachObjectSaysWhatOpensslReads) {
  // The CAs are appended after the listed certificates, so leaving them out must not change the
  // order or content of the rest.
  std::vector<std::string> held = listedCertificates();
  // CAs and self-issued certificates are never listed.
  for (const char* name : {"root", "issuing", "plain-self-signed", "v1-root"})
    held.push_back(pki::pem(name));
  Json::Value expected(Json::objectValue);
  expected["result"] = expectedListing(listedCertificates());
  // The expected answer is the same for the five kinds; only the kind handed to openRepository()
  // differs.
  for (const char* kind : {"CAPI", "", "PKCS11", "HARDWARE", "SOFTWARE"}) {
    SCOPED_TRACE(kind);
    ListCommand command;
    // A new repository is made at each call because the command destroys the one it gets.
    command.open = [&](const std::string&, const std::string&) {
      return new KeyFileRepository(entries(held));
    };
    command.openChain = caStores;
    const Json::Value answer = parseJson(answerInProcess(command, listRequest(kind, "/module.so")));
    EXPECT_EQ(answer, expected);
    // One element means the repository was opened once, with the kind passed on as it was written,
    // the empty one included.
    EXPECT_EQ(command.openedKinds, std::vector<std::string>{kind});
  }
}

TEST(ListCertificatesCommandTest, TheKeystoreListsWithoutChains) {
  ListCommand command;
  command.open = [](const std::string&, const std::string&) {
    return new KeyFileRepository(entries({pki::pem("person"), pki::pem("company")}));
  };
  // This function throws if it is called at all, which would turn the answer into an error and
  // fail the comparison. The return type is spelled out because a body that only throws would be
  // deduced as void.
  command.openChain = []() -> quori::signer::Repository* {
    throw std::logic_error("no chain for REPO");
  };
  const Json::Value answer = parseJson(answerInProcess(command, listRequest("REPO")));
  Json::Value expected(Json::objectValue);
  // The false asks for the expected objects without their chains.
  expected["result"] = expectedListing({pki::pem("person"), pki::pem("company")}, false);
  EXPECT_EQ(answer, expected);
}

TEST(ListCertificatesCommandTest, ACertificateOutsideTheStoresIsListedWithoutChain) {
  // A token's certificate the stores do not hold: the others keep their chains.
  ListCommand command;
  command.open = [](const std::string&, const std::string&) {
    return new KeyFileRepository(entries({pki::pem("person"), pki::pem("company")}));
  };
  command.openChain = [] {
    auto* stores = new KeyFileRepository(entries(
        {pki::pem("root"), pki::pem("intermediate"), pki::pem("issuing"), pki::pem("company")}));
    // With this flag the stores throw CertificateNotFoundException for person, which they do not
    // hold, while company, added to them above, still gets its chain.
    stores->chainsOnlyForHeldCertificates = true;
    return stores;
  };
  const Json::Value answer =
      parseJson(answerInProcess(command, listRequest("PKCS11", "/module.so")));
  Json::Value expected(Json::objectValue);
  expected["result"] = expectedListing({pki::pem("person"), pki::pem("company")});
  // Index 0 is person, the first entry of the token. Only its Chain member goes; its other members
  // must still be there.
  expected["result"][0].removeMember("Chain");
  EXPECT_EQ(answer, expected);
}

TEST(ListCertificatesCommandTest, NoCertificateAnswersNull) {
  ListCommand command;
  command.open = [](const std::string&, const std::string&) {
    // Both held certificates are CAs, so the filter leaves nothing although the repository is not
    // empty.
    return new KeyFileRepository(entries({pki::pem("root"), pki::pem("intermediate")}));
  };
  command.openChain = caStores;
  // The raw text is compared, which pins down null instead of an empty array, and the newline at
  // the end.
  EXPECT_EQ(answerInProcess(command, listRequest("CAPI")), "{\"result\":null}\n");
}

TEST(ListCertificatesCommandTest, FailuresEndTheListingWithTheirText) {
  // One row gives the two functions the command runs on and the exact text it must answer.
  struct Case {
    const char* name;
    std::function<quori::signer::Repository*(const std::string&, const std::string&)> open;
    std::function<quori::signer::Repository*()> openChain;
    const char* answer;
  };
  const Case cases[] = {
      {"unknown kind",
       [](const std::string&, const std::string&) -> quori::signer::Repository* {
         // A plain std::exception has no message of its own, so the answer carries the library's
         // default text for it.
         throw std::exception();
       },
       caStores, "{\"error\":\"std::exception\"}\n"},
      {"token without module",
       [](const std::string&, const std::string&) -> quori::signer::Repository* {
         throw std::invalid_argument("Invalid argument in PCKS11 provider");
       },
       caStores, "{\"error\":\"Invalid argument in PCKS11 provider\"}\n"},
      {"stores unavailable",
       [](const std::string&, const std::string&) -> quori::signer::Repository* {
         // Here the first repository opens and holds a certificate that could be listed; the
         // failure comes from the chain stores, and still no partial list is answered.
         return new KeyFileRepository(entries({pki::pem("person")}));
       },
       []() -> quori::signer::Repository* { throw std::runtime_error("stores unavailable"); },
       "{\"error\":\"stores unavailable\"}\n"},
      {"no text",
       [](const std::string&, const std::string&) -> quori::signer::Repository* { throw 42; },
       caStores, "{\"error\":\"error\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListCommand command;
    command.open = c.open;
    command.openChain = c.openChain;
    // The request is the same for each row, so the differences in the answers come from the
    // functions alone.
    EXPECT_EQ(answerInProcess(command, listRequest("CAPI")), c.answer);
  }
}

}  // namespace
