/*
 * Finds the user's folders from the environment, the password database and the user-dirs.dirs
 * file, and shortens paths for display relative to the home folder. The other lookups build on
 * profile(), which is read anew at each call, so a changed HOME takes effect at once.
 */
#include "UserFolders.h"

#include "FileDescriptor.h"
#include "PathNames.h"

#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace quori {

std::string UserFolders::profile() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::optional<std::string> UserFolders::inProfile(const std::string& folderOrFile) {
  const std::string home = withoutTrailingSlashes(profile());
  const std::string path = withoutTrailingSlashes(folderOrFile);
  // With home "/home/u", "/home/u/a" passes and yields "a", while "/home/user2" fails because the
  // character after the home part is no slash. A home of "/" contains nothing by this test.
  if (home.size() <= 1 || path.size() <= home.size() + 1 ||
      path.compare(0, home.size(), home) != 0 || path[home.size()] != '/') {
    return std::nullopt;
  }
  // However many slashes follow the home folder ($HOME may end in some), they
  // part it from the rest, which path, without trailing slashes, has.
  return path.substr(path.find_first_not_of('/', home.size()));
}

bool UserFolders::isProfile(const std::string& path) {
  return withoutTrailingSlashes(path) == withoutTrailingSlashes(profile());
}

std::string UserFolders::withinProfile(const std::string& path) {
  if (auto within = inProfile(path)) return *within;
  return isProfile(path) ? "~" : path;
}

std::string UserFolders::roamingAppData() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, as the result must not depend on the working directory.
  if (config && *config == '/') return config;
  return profile() + "/.config";
}

std::string UserFolders::desktop() { return xdgUserDir("DESKTOP", "Desktop"); }
std::string UserFolders::documents() { return xdgUserDir("DOCUMENTS", "Documents"); }
std::string UserFolders::downloads() { return xdgUserDir("DOWNLOAD", "Downloads"); }

namespace {

// user-dirs.dirs holds a few lines.
constexpr std::size_t kMaxUserDirsBytes = 1024 * 1024;

// The text of user-dirs.dirs; empty when there is none or it cannot be read
// (anything but a regular file, too large).
std::string userDirsText() {
  try {
    return readRegularFile(UserFolders::roamingAppData() + "/user-dirs.dirs", kMaxUserDirsBytes)
        .value_or(std::string());
  } catch (const std::system_error&) {
    return std::string();
  }
}

}  // namespace

std::optional<std::string> UserFolders::xdgUserDirSetting(const std::string& key) {
  std::istringstream dirs(userDirsText());
  const std::string prefix = "XDG_" + key + "_DIR=\"";
  std::optional<std::string> assigned;
  std::string line;
  while (std::getline(dirs, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const auto end = line.rfind('"');
    // With no closing quote, rfind finds the opening one, the last character of prefix, and the
    // line is skipped.
    if (end == std::string::npos || end < prefix.size()) continue;
    // No break here: the last well-formed assignment wins, as when a shell reads the file.
    assigned = line.substr(prefix.size(), end - prefix.size());
  }
  if (!assigned) return std::nullopt;
  std::string value = *assigned;
  // "$HOME/Desktop" becomes the home folder followed by "/Desktop"; no other variable is expanded.
  if (value.compare(0, 5, "$HOME") == 0) value = profile() + value.substr(5);
  // An empty or relative setting counts as none, so xdgUserDir takes its fallback.
  if (value.empty() || value[0] != '/') return std::nullopt;
  return value;
}

std::string UserFolders::xdgUserDir(const std::string& key, const std::string& fallback) {
  if (auto folder = xdgUserDirSetting(key)) return *folder;
  return profile() + "/" + fallback;
}

}  // namespace quori
