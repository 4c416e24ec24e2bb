#include "signer/DateTimeInterval.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <locale>
#include <sstream>

namespace quori::signer {

std::string formatDateTime(const boost::posix_time::ptime& time, const std::string& format) {
  std::ostringstream out;
  // The stream's locale owns the facet.
  out.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet(format.c_str())));
  out << time;
  return out.str();
}

class DateTimeInterval::DateTimeIntervalImpl {
 public:
  DateTimeIntervalImpl(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end)
      : begin(begin), end(end) {}
  boost::posix_time::ptime begin;
  boost::posix_time::ptime end;
};

DateTimeInterval::DateTimeInterval() {
  const auto now = boost::posix_time::second_clock::local_time();
  impl_ = std::make_shared<DateTimeIntervalImpl>(now, now);
}

DateTimeInterval::DateTimeInterval(const boost::posix_time::ptime& begin,
                                   const boost::posix_time::ptime& end)
    : impl_(std::make_shared<DateTimeIntervalImpl>(begin, end)) {}

boost::posix_time::ptime DateTimeInterval::getBegin() const { return impl_->begin; }
boost::posix_time::ptime DateTimeInterval::getEnd() const { return impl_->end; }

std::string DateTimeInterval::formatBegin(const std::string& format) const {
  return formatDateTime(impl_->begin, format);
}

std::string DateTimeInterval::formatEnd(const std::string& format) const {
  return formatDateTime(impl_->end, format);
}

}  // namespace quori::signer
