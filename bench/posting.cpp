// Posting on the real engine against the loopback fixture composer of X: how soon a post due
// now starts, from the wake-up (create_post) to the composer's request at the site, median of
// 20, beside a bare poster-sized view loading the same address. (Large attachments:
// bench_attachment.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/poster_rig.hpp"
#include "lib/ids.hpp"
#include "posts/poster.hpp"

using namespace tessaline;
using namespace tessaline::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int runs = 20;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Bench : PosterRig {
    // Creates a post for now; answers when the composer was asked for, and waits for the end.
    std::optional<double> due(const std::string& text) {
        size_t before = composer_requests();
        auto woken = Clock::now();
        if (!post(text)) return std::nullopt;
        if (composer_requests() <= before) return std::nullopt;
        return ms_between(woken, last_composer_request());
    }

    // The same address in a bare view of the poster's size, with nothing of the poster around it.
    std::optional<double> bare_view() {
        size_t before = composer_requests();
        platform::WebViewSpec spec;
        spec.label = "post-bare-" + new_id();
        spec.url = composer_url(site->origin(), Platform::x, "bare");
        spec.host = platform::WebViewHost::offscreen;
        spec.bounds = {0, 0, 520, 860};
        spec.throttle_hidden_timers = false;
        auto start = Clock::now();
        app->web_views().create(spec);
        bool asked = pump_until([&] { return composer_requests() > before; }, std::chrono::seconds(120));
        double ms = ms_between(start, last_composer_request());
        app->web_views().close(spec.label);
        if (!asked) return std::nullopt;
        return ms;
    }
};

}  // namespace

int main() {
    Bench bench;
    // The first post starts the web process; it is not counted.
    if (!bench.post("warm-up")) {
        std::fprintf(stderr, "the warm-up post never reached the composer\n");
        return 1;
    }
    std::vector<double> bare, due;
    for (int i = 0; i < runs; ++i) {
        auto b = bench.bare_view();
        auto d = bench.due("due now " + std::to_string(i));
        if (!b || !d) {
            std::fprintf(stderr, "run %d never reached the composer\n", i);
            return 1;
        }
        bare.push_back(*b);
        due.push_back(*d);
    }
    std::printf("a post due now, wake-up to the composer's request: median %.0f ms (min %.0f, max %.0f) over %d posts\n",
                median(due), *std::min_element(due.begin(), due.end()), *std::max_element(due.begin(), due.end()), runs);
    std::printf("  baseline, a bare view of the same size loading the same address: median %.0f ms\n", median(bare));
    return 0;
}
