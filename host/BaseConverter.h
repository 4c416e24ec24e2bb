#pragma once

#include <string>

namespace QuorivaneLibrary {

// Converts a number written with one digit set into another digit set (the
// position of a character in its set is its value), by repeated long division,
// so numbers of any length (serial numbers) convert exactly.
class BaseConverter {
 public:
  // Throws std::invalid_argument "Invalid base character set" for an empty set.
  BaseConverter(std::string sourceDigits, std::string targetDigits);
  // Throws std::runtime_error "Invalid character" for a digit outside the
  // source set, std::invalid_argument for a text longer than kMaxDigits.
  std::string convert(std::string number) const;

  static constexpr size_t kMaxDigits = 4096;

 private:
  unsigned digitValue(char digit) const;
  unsigned divide(std::string& number, unsigned divisor) const;

  std::string sourceDigits_;
  std::string targetDigits_;
};

}  // namespace QuorivaneLibrary
