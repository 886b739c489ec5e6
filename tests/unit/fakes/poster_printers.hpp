#pragma once
#include <ostream>

#include "posts/poster.hpp"

namespace tessaline {

// Readable failure messages for the poster's records.
inline void PrintTo(const PosterOutcome& outcome, std::ostream* os) { *os << debug_form(outcome); }
inline void PrintTo(const PosterStatus& s, std::ostream* os) {
    *os << "{state " << s.state << ", message " << s.message << ", composer " << s.composer << ", boot " << s.boot
        << ", clicked " << s.clicked << "}";
}

}  // namespace tessaline
