#pragma once
#include <functional>
#include <set>
#include <string>

namespace tessaline {

class AppServices;

struct MediaState {
    // The files the stored posts list, answered by the posts module. Set by the App before any
    // thread starts; empty: every file counts as listed.
    std::function<std::set<std::string>(AppServices&)> files_in_use;
};

}  // namespace tessaline
