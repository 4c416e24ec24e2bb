/*
 * Appends dialog calls as JSON lines to a file chosen through the environment. The path is looked
 * up again on each call, so recording can start or stop while the process runs. Failures to open
 * or write are silent, so a dialog never depends on its record.
 */
#include "QuoriSignerHostUI/DialogRecorder.h"

#include "QuoriSignerHostUI/MiniJson.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quori::ui {

namespace {

// Standard output carries the host's framed answer and nothing else.
bool isStandardOutput(int fd) {
  // Comparing device and inode also catches another path to the same file. A descriptor that can't
  // be examined counts as standard output, so nothing is written to it.
  struct stat file, out;
  if (::fstat(fd, &file) != 0) return true;
  if (::fstat(STDOUT_FILENO, &out) != 0) return false;
  return file.st_dev == out.st_dev && file.st_ino == out.st_ino;
}

// The file QUORI_DIALOG_RECORD names; null when it names none.
const char* recordPath() {
  const char* path = std::getenv("QUORI_DIALOG_RECORD");
  return path && *path ? path : nullptr;
}

}  // namespace

bool DialogRecorder::recording() { return recordPath() != nullptr; }

void DialogRecorder::record(const std::string& function,
                            const std::vector<std::string>& arguments) {
  const char* path = recordPath();
  if (!path) return;
  std::string line = "{\"function\":" + MiniJson::quote(function) + ",\"arguments\":[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ',';
    line += arguments[i];
  }
  line += "]}\n";

  // Append mode keeps earlier records; a new file is readable by its owner only.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  if (!isStandardOutput(fd)) {
    std::size_t written = 0;
    // A write may take only part of the line, so the rest is sent again.
    while (written < line.size()) {
      const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace quori::ui
