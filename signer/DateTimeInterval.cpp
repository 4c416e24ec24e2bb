#include "signer/DateTimeInterval.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <locale>
#include <optional>
#include <sstream>

namespace quori::signer {

namespace {

void appendDigits(std::string& out, long value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// The text the library's facet writes for a date-time of its calendar (years
// 1400 to 9999) when the pattern holds only %d, %m, %Y, %H, %M, %S and plain
// characters; nothing for other patterns and special values. A listing writes
// thousands of dates, and a facet costs a locale and a stream each.
std::optional<std::string> formatPlainly(const boost::posix_time::ptime& time,
                                         const std::string& format) {
  if (time.is_special()) return std::nullopt;
  const auto date = time.date().year_month_day();
  const auto clock = time.time_of_day();
  std::string out;
  out.reserve(format.size() + 8);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i == format.size()) return std::nullopt;
    switch (format[i]) {
      case 'd':
        appendDigits(out, date.day, 2);
        break;
      case 'm':
        appendDigits(out, date.month, 2);
        break;
      case 'Y':
        appendDigits(out, date.year, 4);
        break;
      case 'H':
        appendDigits(out, clock.hours(), 2);
        break;
      case 'M':
        appendDigits(out, clock.minutes(), 2);
        break;
      case 'S':
        appendDigits(out, clock.seconds(), 2);
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string formatDateTime(const boost::posix_time::ptime& time, const std::string& format) {
  if (auto plain = formatPlainly(time, format)) return std::move(*plain);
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
