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

unsigned BaseConverter::digitValue(char digit) const {
  const auto position = sourceDigits_.find(digit);
  if (position == std::string::npos) throw std::runtime_error("Invalid character");
  return static_cast<unsigned>(position);
}

// Long division of number by divisor, one digit at a time: number becomes
// the quotient (without leading zero digits), the remainder is returned.
unsigned BaseConverter::divide(std::string& number, unsigned divisor) const {
  const unsigned base = static_cast<unsigned>(sourceDigits_.size());
  std::string quotient;
  quotient.reserve(number.size());
  unsigned remainder = 0;
  for (char digit : number) {
    // Below divisor * base: each quotient digit is a digit of the base.
    const unsigned value = remainder * base + digitValue(digit);
    quotient.push_back(sourceDigits_[value / divisor]);
    remainder = value % divisor;
  }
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
