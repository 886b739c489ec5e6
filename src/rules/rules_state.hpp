#pragma once
#include "lib/guarded.hpp"

namespace tessaline {

struct RulesState {};

}  // namespace tessaline
