#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <memory>
#include <string>

namespace quori::signer {

// A date-time written with a strftime-like pattern of the date-time library
// (%d, %m, %Y, %H, %M, %S); not-a-date-time is written "not-a-date-time".
std::string formatDateTime(const boost::posix_time::ptime& time, const std::string& format);

// A validity period: two date-times without time zone (the certificate states
// them in UTC and they are kept so). Copies share one implementation object.
class DateTimeInterval {
 public:
  class DateTimeIntervalImpl;

  // Both ends at the current local time.
  DateTimeInterval();
  DateTimeInterval(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end);

  boost::posix_time::ptime getBegin() const;
  boost::posix_time::ptime getEnd() const;
  std::string formatBegin(const std::string& format) const;
  std::string formatEnd(const std::string& format) const;

 private:
  std::shared_ptr<DateTimeIntervalImpl> impl_;
};

}  // namespace quori::signer
