#pragma once
#include <stdexcept>
#include <string>

namespace tessaline {

// The one error that crosses a command boundary: its text is what the user sees. Any other
// exception escaping a command body counts as a broken invariant (see guarded.hpp).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

}  // namespace tessaline
