// The current time on the record's reference clock.
#include "records/Date.hpp"

#include <chrono>

namespace quarel {

namespace {

// 2001-01-01 00:00:00 UTC as seconds since the Unix epoch.
constexpr double referenceSinceUnixEpoch = 978307200.0;

}  // namespace

Date Date::now() {
    using namespace std::chrono;
    double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return Date{unixSeconds - referenceSinceUnixEpoch};
}

}  // namespace quarel
