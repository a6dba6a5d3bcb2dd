/*
 * Checks how instants become text: RFC 3339 times with an offset for log lines, and UTC stamps for
 * the names of rotated files, which must also parse back to the same instant. The formatting tests
 * pass the offset in, so they don't depend on the machine. The tests of localUtcOffset do read the
 * process's zone: one sets it through the TZ variable and restores it for each case, the other
 * accepts whatever the machine uses.
 */
#include "log/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "log/rotated_files.h"
#include "log_test_support.h"

namespace qorvel::log {
namespace {

using std::chrono::minutes;
using testing::exampleInstant;
using testing::utc;

std::string rfc3339(SystemTime instant, minutes offset, TimePrecision precision) {
    std::string out;
    appendRfc3339(out, {instant, offset}, precision);
    return out;
}

TEST(Rfc3339Test, WritesLocalTimeWithItsOffset) {
    struct Case {
        SystemTime instant;
        int offsetMinutes;
        TimePrecision precision;
        const char* expected;
    };
    // The offset moves the date as well as the hour: 23:30 on 31 December plus eight hours is
    // 07:30 on 1 January, and 01:00 on 1 March 2024 minus five is 20:00 on 29 February. Zero is
    // written as Z, and seconds precision cuts .999 off without rounding up.
    const Case cases[] = {
        {exampleInstant(), 8 * 60, TimePrecision::milliseconds, "2025-03-04T13:06:07.089+08:00"},
        {exampleInstant(), -(3 * 60 + 30), TimePrecision::milliseconds, "2025-03-04T01:36:07.089-03:30"},
        {exampleInstant(), 0, TimePrecision::milliseconds, "2025-03-04T05:06:07.089Z"},
        {exampleInstant(), 8 * 60, TimePrecision::seconds, "2025-03-04T13:06:07+08:00"},
        {utc(2025, 3, 4, 5, 6, 7, 0), 0, TimePrecision::milliseconds, "2025-03-04T05:06:07.000Z"},
        {utc(2025, 3, 4, 5, 6, 7, 999), 0, TimePrecision::seconds, "2025-03-04T05:06:07Z"},
        {utc(2024, 12, 31, 23, 30, 0, 500), 8 * 60, TimePrecision::milliseconds,
         "2025-01-01T07:30:00.500+08:00"},
        {utc(2024, 3, 1, 1, 0, 0), -5 * 60, TimePrecision::milliseconds, "2024-02-29T20:00:00.000-05:00"},
        {utc(2025, 3, 4, 0, 0, 0), 5 * 60 + 45, TimePrecision::seconds, "2025-03-04T05:45:00+05:45"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rfc3339(c.instant, minutes(c.offsetMinutes), c.precision), c.expected);
    }
}

TEST(RotationStampTest, NamesTheExampleRotation) {
    EXPECT_EQ(rotationStamp(exampleInstant()), "2025-03-04T05-06-07.089");
    // The stamp goes between stem and extension, and the leading "./" stays.
    EXPECT_EQ(rotatedName("./app_all_levels_zero.log", exampleInstant()),
              std::filesystem::path("./app_all_levels_zero-2025-03-04T05-06-07.089.log"));
}

TEST(RotationStampTest, ParsesWhatItWritesAndNothingElse) {
    // Seven milliseconds has to be written as .007 for the parser to accept it.
    const SystemTime instant = utc(2031, 12, 31, 23, 59, 58, 7);
    EXPECT_EQ(parseRotationStamp(rotationStamp(instant)), instant);

    // A loose parser could take several of these: 30 February has digits in range, and "+025" is a
    // number with a sign. Length, separators, digits and calendar are all checked.
    for (const char* bad : {"", "2025-03-04T05-06-07.08", "2025-03-04T05-06-07.0890",
                            "2025-03-04T05:06:07.089", "2025-13-04T05-06-07.089", "2025-02-30T05-06-07.089",
                            "2025-03-04T24-06-07.089", "2025-03-04T05-60-07.089", "2025-03-04T05-06-07+089",
                            "2025-O3-04T05-06-07.089", "+025-03-04T05-06-07.089"}) {
        EXPECT_EQ(parseRotationStamp(bad), std::nullopt) << bad;
    }
}

#if !defined(_WIN32)
// Sets the process's zone for one test; POSIX zone strings need no zone database.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied, because setenv may invalidate the pointer that getenv returned.
            previous_ = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again.
        tzset();
    }
    ~ScopedZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            // A variable that was not set is removed again, since an empty TZ means something
            // different from none.
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(LocalUtcOffsetTest, FollowsTheZoneRules) {
    struct Case {
        const char* zone;
        SystemTime instant;
        int expectedMinutes;
    };
    // POSIX zone strings count westwards, so "CST-8" is eight hours ahead of UTC and "NST+3:30" is
    // behind it.
    const Case cases[] = {
        {"CST-8", exampleInstant(), 8 * 60},
        {"NST+3:30", exampleInstant(), -(3 * 60 + 30)},
        {"UTC0", exampleInstant(), 0},
        // Daylight saving time changes the offset within one zone.
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 1, 15, 12, 0, 0), 60},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 7, 15, 12, 0, 0), 120},
    };
    for (const Case& c : cases) {
        // Lives for one pass, so each case starts from the original zone.
        const ScopedZone zone(c.zone);
        EXPECT_EQ(localUtcOffset(c.instant), minutes(c.expectedMinutes)) << c.zone;
    }
}
#endif

TEST(LocalUtcOffsetTest, IsAPlausibleZoneOffset) {
    const minutes offset = localUtcOffset(std::chrono::system_clock::now());
    // Zones in use lie within 14 hours of UTC, in steps of a quarter hour; 05:45, for example, is
    // 345 minutes, or 23 quarters.
    EXPECT_LE(std::abs(offset.count()), 14 * 60);
    EXPECT_EQ(offset.count() % 15, 0);
}

}  // namespace
}  // namespace qorvel::log
