// The current time on the record's reference clock.
#include "records/Date.hpp"

#include <chrono>

namespace quarel {

Date Date::now() {
    using namespace std::chrono;
    return fromUnixSeconds(duration<double>(system_clock::now().time_since_epoch()).count());
}

}  // namespace quarel
