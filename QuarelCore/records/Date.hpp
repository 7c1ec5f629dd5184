// Points in time as the records store them: fractional seconds since
// 2001-01-01 00:00:00 UTC, the number written to JSON as it is.
#pragma once

#include <compare>

namespace quarel {

struct Date {
    // Seconds since 2001-01-01 00:00:00 UTC; sub-second precision, may be negative.
    double seconds = 0;

    // 2001-01-01 00:00:00 UTC in Unix time.
    static constexpr double referenceUnixSeconds = 978307200.0;

    static Date now();
    static Date fromUnixSeconds(double seconds) { return Date{seconds - referenceUnixSeconds}; }

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace quarel
