// A width and a height in pixels or view points, as doubles (the sizes the
// editor application passes in are not always whole numbers).
#pragma once

namespace quarel {

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace quarel
