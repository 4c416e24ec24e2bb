// Another host on the same keystore, for the tests that need a second process:
//
//   quori_repo_peer list
//       prints the fingerprint of every keystore certificate, one a line
//   quori_repo_peer generate BITS PUBLIC_KEY_OUT
//       makes a pending key pair and writes its public key (PEM)
//   quori_repo_peer install CERTIFICATE PASSWORD_FILE
//       gives the password for the certificate, installs it (complete chain
//       required) and prints "true" or "false"
//   quori_repo_peer sign CERTIFICATE PASSWORD_FILE DATA SIGNATURE_OUT
//       opens the certificate's key and signs the data (SHA-256, PKCS#1)
//   quori_repo_peer add PKCS12 PKCS12_PASSWORD_FILE PASSWORD_FILE COUNT [BARRIER N]
//       adds the PKCS#12's certificate COUNT times (chain not required); with
//       BARRIER, first opens the keystore, then waits until N peers did
//
// Passwords are read from files, byte for byte. Any failure prints its
// message and ends with status 2.
#include "keystore/QuorivaneRepository.h"
#include "signer/PasswordText.h"
#include "signer/StoreMask.h"

#include <openssl/pem.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

using quori::signer::ArchiveRepository;
using quori::signer::Bytes;
using quori::signer::Certificate;
using quori::signer::Repository;
using quori::signer::ext::QuorivaneRepository;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::wstring password(const std::string& path) {
  return quori::signer::widenPassword(readFile(path));
}

int countEntries(const std::string& folder) {
  int count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) count += e->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

void waitAtBarrier(const std::string& folder, int peers) {
  writeFile(folder + "/" + std::to_string(getpid()), "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (countEntries(folder) < peers) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("barrier timed out");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "list" && args.size() == 1) {
    QuorivaneRepository repository;
    repository.forEachCertificate(quori::signer::STORE_ALL, [](const Certificate& c) {
      std::cout << c.getFingerprint() << "\n";
    });
    return 0;
  }
  if (command == "generate" && args.size() == 3) {
    QuorivaneRepository repository;
    const quori::signer::GeneratedKeyPair pair =
        repository.generateKeyPair(L"pendente", static_cast<unsigned>(std::stoul(args[1])));
    const quori::EvpPkeyPtr key = quori::signer::makeRsaPublicKey(pair);
    quori::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    writeFile(args[2], std::string(data, static_cast<size_t>(length)));
    return 0;
  }
  if (command == "install" && args.size() == 3) {
    QuorivaneRepository repository;
    const Certificate certificate(readFile(args[1]));
    repository.loginCertificate(certificate, password(args[2]));
    std::cout << (repository.installCertificateRequireChain(certificate, true) ? "true" : "false")
              << "\n";
    return 0;
  }
  if (command == "sign" && args.size() == 5) {
    QuorivaneRepository repository;
    const Certificate certificate(readFile(args[1]));
    repository.loginCertificate(certificate, password(args[2]));
    const std::string data = readFile(args[3]);
    const Bytes signature = repository.sign(Bytes(data.begin(), data.end()), certificate, "SHA256");
    writeFile(args[4], std::string(signature.begin(), signature.end()));
    return 0;
  }
  if (command == "add" && (args.size() == 5 || args.size() == 7)) {
    std::ifstream input(args[1], std::ios::binary);
    ArchiveRepository archive(input, L"");
    archive.login(password(args[2]));
    QuorivaneRepository repository;
    if (args.size() == 7) waitAtBarrier(args[5], std::stoi(args[6]));
    for (int i = 0; i < std::stoi(args[4]); ++i)
      repository.addPrivateKeyEntry(archive, password(args[3]), false);
    return 0;
  }
  std::cerr << "unknown command\n";
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 2;
  }
}
