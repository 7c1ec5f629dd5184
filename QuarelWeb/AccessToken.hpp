// The run's access token: 128 random bits, kept in a file only its owner can
// read and never on any process's command line.
#pragma once

#include <string>

namespace quarel::web {

// 32 lower-case hexadecimal digits from the system's random source. Throws QuarelError.
std::string newAccessToken();

}  // namespace quarel::web
