#pragma once
#include <cstddef>
#include <string>

namespace tessaline::testing {

// How many threads of this process carry `name` (the kernel's name, cut to 15 characters).
size_t threads_named(const std::string& name);

}  // namespace tessaline::testing
