/*
 * what() gives the stored message, or a fixed sentence when it is empty, as by default.
 */
#include "host/ParseException.h"

namespace QuorivaneLibrary {

ParseException::ParseException(std::string message) : message_(std::move(message)) {}
ParseException::~ParseException() = default;

const char* ParseException::what() const {
  return message_.empty() ? "Error parsing request." : message_.c_str();
}

}  // namespace QuorivaneLibrary
