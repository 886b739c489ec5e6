#pragma once
#include "lib/guarded.hpp"

namespace tessaline {

struct UpdateData {};

struct UpdateState {
    Guarded<UpdateData> data;
};

}  // namespace tessaline
