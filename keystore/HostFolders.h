// The folders that hold what the host keeps for the user: a file a page or a
// save dialog names must never land there, nor take a waiting key pair's name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace QuorivaneLibrary {

class HostFolders {
 public:
  // What a judgement found.
  enum class Verdict {
    Outside,     // none of the host's folders holds it
    Inside,      // it is, or lies inside, one of the host's folders
    KeyPair,     // it is a waiting key pair's name: "*.pfxk" in the home folder
    Unresolved,  // the host's folders or the folder judged cannot be resolved
  };

  // The host's own folders, resolved now: the keystore's, those of its
  // secret's pieces, the one of the certificate stores, key containers and
  // registry text, and the executable's own. Each is resolved as far as it
  // exists (links followed), the rest taken as it is written, so folders not
  // made yet are among them. Nothing when any one cannot be resolved (a
  // relative home folder, a failed lookup, no executable path): a rule built
  // on them must then refuse.
  static std::optional<std::vector<std::filesystem::path>> resolveNow();

  // Whether folder, its symbolic links resolved, is or lies inside one of the
  // host's own folders, or those cannot be resolved (the rule fails closed).
  // The host's folders are looked up on the first call and kept for the
  // object's life (one request). A folder that does not exist (or cannot be
  // resolved) holds nothing yet and is not refused here: what is written is
  // judged again, on its open folder, by judgeEntry.
  bool holds(const std::string& folder);

  // The entry name of the open folder folderFd (O_RDONLY | O_DIRECTORY),
  // judged now: the folder as the descriptor holds it (whatever path led to
  // it, whatever was renamed since) against the host's folders resolved at
  // this moment, and name against the waiting key pairs' names. Anything but
  // Outside must be refused.
  static Verdict judgeEntry(int folderFd, const std::string& name);

  // Why verdict refuses, in words for a log line ("" for Outside).
  static const char* reason(Verdict verdict);

 private:
  bool lookedUp_ = false;
  // The host's folders as holds() first resolved them; nothing when they
  // could not be.
  std::optional<std::vector<std::filesystem::path>> resolved_;
};

}  // namespace QuorivaneLibrary
