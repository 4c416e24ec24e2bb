#include "host/BaseConverter.h"

#include <algorithm>
#include <stdexcept>

namespace QuorivaneLibrary {

BaseConverter::BaseConverter(std::string sourceDigits, std::string targetDigits)
    : sourceDigits_(std::move(sourceDigits)), targetDigits_(std::move(targetDigits)) {
  if (sourceDigits_.empty() || targetDigits_.empty()) {
    throw std::invalid_argument("Invalid base character set");
  }
}

unsigned BaseConverter::digitValue(const std::string& text) const {
  unsigned result = 0;
  for (char c : text) {
    const auto position = sourceDigits_.find(c);
    if (position == std::string::npos) throw std::runtime_error("Invalid character");
    result = result * static_cast<unsigned>(sourceDigits_.size()) + static_cast<unsigned>(position);
  }
  return result;
}

std::string BaseConverter::digitsOf(unsigned value) const {
  const unsigned base = static_cast<unsigned>(sourceDigits_.size());
  if (value == 0) return std::string(1, sourceDigits_[0]);
  std::string digits;
  while (value > 0) {
    digits.push_back(sourceDigits_[value % base]);
    value /= base;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Long division of number by divisor: number becomes the quotient (without
// leading zero digits), the remainder is returned.
unsigned BaseConverter::divide(std::string& number, unsigned divisor) const {
  const size_t n = number.size();
  std::string quotient;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = i + 1 + number.size() - n;
    if (number.size() < j) break;
    const unsigned value = digitValue(number.substr(0, j));
    quotient.push_back(sourceDigits_[value / divisor]);
    number = digitsOf(value % divisor) + number.substr(j);
  }
  const unsigned remainder = digitValue(number);
  const auto first = quotient.find_first_not_of(sourceDigits_[0]);
  number = first == std::string::npos ? "" : quotient.substr(first);
  return remainder;
}

std::string BaseConverter::convert(std::string number) const {
  if (number.size() > kMaxDigits) throw std::invalid_argument("Number too long");
  // Reject foreign digits before dividing, so no partial result is formed.
  for (char c : number) {
    if (sourceDigits_.find(c) == std::string::npos) throw std::runtime_error("Invalid character");
  }
  const unsigned base = static_cast<unsigned>(targetDigits_.size());
  std::string result;
  do {
    result.push_back(targetDigits_[divide(number, base)]);
  } while (!(number.empty() || (number.size() == 1 && number[0] == sourceDigits_[0])));
  std::reverse(result.begin(), result.end());
  return result;
}

}  // namespace QuorivaneLibrary
