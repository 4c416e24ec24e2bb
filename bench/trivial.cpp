// The reference for start-up cost: a C++ program that answers one framed
// request with a fixed frame, built with the same flags as the host.
#include <cstdio>
#include <iostream>
#include <string>

int main() {
  char prefix[4];
  if (!std::cin.read(prefix, 4)) return 1;
  std::string answer = "{\"result\":\"1.0.6.1\"}\n";
  std::string frame(4, '\0');
  frame[0] = static_cast<char>(answer.size());
  std::cout << frame << answer << std::flush;
  return 0;
}
