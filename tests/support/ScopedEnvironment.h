// Sets environment variables of the test process and restores their former
// values (or absence) when it goes.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quori::test {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quori::test
