// The strict JSON reader beside nlohmann's own parse of the same text, measured in one run:
//   a posts.json of 20,000 posts (objects of a few keys), and one object of 20,000 keys.
#include <cstdio>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "timing.hpp"

using namespace tessaline;
using bench::median_ms;

namespace {

// Builds n posts, each with a 200-character text, one posted X result and empty media,
// pretty-printed.
std::string many_posts(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        Json target{{"platform", "x"}, {"profile", "default"}, {"userAgent", "desktop"}};
        Json result{{"target", target}, {"state", "posted"}, {"message", "posted"}, {"finishedAt", i}, {"uncertain", false}};
        list.push_back(Json{{"id", std::to_string(i)}, {"text", std::string(200, 'a')}, {"scheduledAt", i},
                            {"createdAt", i}, {"status", "done"}, {"results", Json::array({result})},
                            {"media", Json::array()}, {"mediaPruned", false}});
    }
    return to_pretty(list);
}

// Keys "0" to "keys - 1", each mapped to its own index, written compact on one line.
std::string wide_object(int keys) {
    Json object = Json::object();
    for (int i = 0; i < keys; ++i) object[std::to_string(i)] = i;
    return to_compact(object);
}

// Both parsers read the same text; sink adds each parse's top-level size so every parse's result
// is used. When median_ms runs each closure exactly `runs` times, the printed count is one parse's
// top-level size: for 20,000 posts and 7 runs, 14 parses add 280,000, and 280,000 / 14 = 20,000.
void report(const char* what, const std::string& text, int runs) {
    size_t sink = 0;
    double baseline = median_ms(runs, [&] { sink += Json::parse(text).size(); });
    double strict = median_ms(runs, [&] { sink += parse_json(text).size(); });
    std::printf("%-28s %9zu bytes  Json::parse %8.1f ms  parse_json %8.1f ms  (%zu values)\n", what, text.size(),
                baseline, strict, sink / static_cast<size_t>(2 * runs));
}

}  // namespace

int main() {
    // The wide object gets fewer runs than the posts list.
    report("posts.json, 20,000 posts", many_posts(20'000), 7);
    report("one object of 20,000 keys", wide_object(20'000), 3);
    return 0;
}
