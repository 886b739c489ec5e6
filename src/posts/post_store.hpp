#pragma once
#include "lib/guarded.hpp"

namespace tessaline {

struct PostList {};

struct PostStore {
    Guarded<PostList> posts;
};

}  // namespace tessaline
