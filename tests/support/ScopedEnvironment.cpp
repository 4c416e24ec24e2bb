/*
 * Changes process-wide environment variables and puts back what each held before its first change
 * here.
 */
#include "support/ScopedEnvironment.h"

#include <cstdlib>

namespace quori::test {

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  // Later calls keep the first record: after A, B, C the destructor restores A.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace quori::test
