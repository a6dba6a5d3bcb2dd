/*
 * Turns instants into text for log lines and rotated file names, and reads the latter back.
 * appendRfc3339 and rotationStamp split an instant with calendarTime and share the digit writers,
 * but the first shifts it by the zone's offset beforehand. parseRotationStamp accepts just the
 * shape rotationStamp writes, so the two must change together. localUtcOffset works out an offset
 * from the C library's calendar fields.
 */
#include "log/time_format.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace qorvel::log {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;

struct CalendarTime {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<milliseconds> clock;
};

CalendarTime calendarTime(std::chrono::sys_time<milliseconds> instant) {
    // floor rounds towards the past, so the time of day is never negative: one millisecond before
    // 1970 gives 1969-12-31 and 23:59:59.999.
    const auto day = std::chrono::floor<days>(instant);
    return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss<milliseconds>(instant - day)};
}

void appendDigits(std::string& out, long long value, int width) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    // Pads but never cuts: 7 at width 3 gives 007, and 12345 at width 4 stays whole, since max
    // stops the count from going negative.
    out.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, width - (end - digits))), '0');
    out.append(digits, end);
}

// Appends date and time of day with the given separators: "2025-03-04T05:06:07" or "...T05-06-07".
void appendCalendarTime(std::string& out, const CalendarTime& time, char timeSeparator) {
    appendDigits(out, static_cast<int>(time.date.year()), 4);
    out += '-';
    appendDigits(out, static_cast<unsigned>(time.date.month()), 2);
    out += '-';
    appendDigits(out, static_cast<unsigned>(time.date.day()), 2);
    out += 'T';
    appendDigits(out, time.clock.hours().count(), 2);
    out += timeSeparator;
    appendDigits(out, time.clock.minutes().count(), 2);
    out += timeSeparator;
    appendDigits(out, time.clock.seconds().count(), 2);
}

void appendMilliseconds(std::string& out, const CalendarTime& time) {
    out += '.';
    appendDigits(out, time.clock.subseconds().count(), 3);
}

void appendOffset(std::string& out, std::chrono::minutes offset) {
    if (offset.count() == 0) {
        out += 'Z';
        return;
    }
    out += offset.count() < 0 ? '-' : '+';
    // The sign is already written, so both parts come from the absolute value: -210 gives -03:30.
    const long long minutes = offset.count() < 0 ? -offset.count() : offset.count();
    appendDigits(out, minutes / 60, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
}

// Takes the fields as UTC whatever their zone, so that two sets can be subtracted. tm counts years
// from 1900 and months from 0: tm_year 125 with tm_mon 2 is March 2025.
std::chrono::sys_seconds asUtc(const std::tm& fields) {
    const std::chrono::year_month_day date{std::chrono::year(fields.tm_year + 1900),
                                           std::chrono::month(static_cast<unsigned>(fields.tm_mon + 1)),
                                           std::chrono::day(static_cast<unsigned>(fields.tm_mday))};
    return std::chrono::sys_days(date) + std::chrono::hours(fields.tm_hour) +
           std::chrono::minutes(fields.tm_min) + std::chrono::seconds(fields.tm_sec);
}

bool localFields(std::time_t time, std::tm& fields) {
#if defined(_WIN32)
    return localtime_s(&fields, &time) == 0;
#else
    return localtime_r(&time, &fields) != nullptr;
#endif
}

bool utcFields(std::time_t time, std::tm& fields) {
#if defined(_WIN32)
    return gmtime_s(&fields, &time) == 0;
#else
    return gmtime_r(&time, &fields) != nullptr;
#endif
}

// Reads a fixed-width decimal field at `position` of `text`.
std::optional<int> fixedNumber(std::string_view text, std::size_t position, std::size_t width) {
    int value = 0;
    const char* first = text.data() + position;
    const auto [end, error] = std::from_chars(first, first + width, value);
    // from_chars stops at a non-digit without an error, so the end is compared too: 1x at width 2
    // gives nothing, not 1.
    if (error != std::errc() || end != first + width) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void appendRfc3339(std::string& out, LocalTime time, TimePrecision precision) {
    // The shifted instant's UTC fields are the local ones: 05:06:07 with an offset of 480 minutes
    // becomes 13:06:07.
    const auto local = std::chrono::floor<milliseconds>(time.instant) + time.utcOffset;
    const CalendarTime calendar = calendarTime(local);
    appendCalendarTime(out, calendar, ':');
    if (precision == TimePrecision::milliseconds) {
        appendMilliseconds(out, calendar);
    }
    appendOffset(out, time.utcOffset);
}

std::string rotationStamp(SystemTime instant) {
    const CalendarTime calendar = calendarTime(std::chrono::floor<milliseconds>(instant));
    std::string stamp;
    appendCalendarTime(stamp, calendar, '-');
    appendMilliseconds(stamp, calendar);
    return stamp;
}

std::optional<SystemTime> parseRotationStamp(std::string_view text) {
    constexpr std::string_view layout = "0000-00-00T00-00-00.000";
    if (text.size() != layout.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // A zero in the layout stands for any digit, other characters for themselves, so a colon
        // at index 13 is refused.
        const bool wantDigit = layout[i] == '0';
        const bool isDigit = text[i] >= '0' && text[i] <= '9';
        if (wantDigit != isDigit || (!wantDigit && text[i] != layout[i])) {
            return std::nullopt;
        }
    }
    // Only digits are left at the numbers' places, so every field parses.
    const int year = *fixedNumber(text, 0, 4);
    const int month = *fixedNumber(text, 5, 2);
    const int day = *fixedNumber(text, 8, 2);
    const int hour = *fixedNumber(text, 11, 2);
    const int minute = *fixedNumber(text, 14, 2);
    const int second = *fixedNumber(text, 17, 2);
    const int millisecond = *fixedNumber(text, 20, 3);
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // The shape alone would let February 30 or hour 24 through, and the sum below would then land
    // on a different time.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return SystemTime(std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                      std::chrono::seconds(second) + milliseconds(millisecond));
}

std::chrono::minutes localUtcOffset(SystemTime instant) {
    const std::time_t time = std::chrono::system_clock::to_time_t(instant);
    std::tm local{};
    std::tm utc{};
    if (!localFields(time, local) || !utcFields(time, utc)) {
        return std::chrono::minutes(0);
    }
    // Both sets describe one instant, so their difference is the offset, even across midnight:
    // 01:30 on the 5th against 17:30 UTC on the 4th gives 480 minutes.
    return std::chrono::duration_cast<std::chrono::minutes>(asUtc(local) - asUtc(utc));
}

}  // namespace qorvel::log
