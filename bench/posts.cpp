// Posts and attachments in the core, without a display:
//   staging a body (time, and the peak memory beyond the body itself),
//   saving and loading posts.json with many posts, and creating one post among them.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "app/app.hpp"
#include "media/media.hpp"
#include "posts/post_creation.hpp"
#include "posts/post_store.hpp"
#include "timing.hpp"

using namespace tessaline;
using bench::Clock;
using bench::median_ms;
using bench::ms_since;
namespace fs = std::filesystem;

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

ScheduledPost sample_post(int i) {
    ScheduledPost p;
    p.id = "post" + std::to_string(i);
    p.text = std::string(200, 'a');
    p.scheduled_at = p.created_at = 1'800'000'000'000;
    p.status = PostStatus::done;
    for (auto platform : {Platform::x, Platform::threads, Platform::linkedin})
        p.results.push_back(TargetResult{PostTarget{platform, "default", UserAgentMode::desktop}, TargetState::posted,
                                         "posted", 1'800'000'000'000, false, std::nullopt});
    p.media.push_back(MediaAttachment{"m" + std::to_string(i), "photo.jpg", "image/jpeg", MediaKind::image, 1000,
                                      "m" + std::to_string(i) + ".jpg"});
    return p;
}

}  // namespace

int main() {
    char templ[] = "/tmp/tessaline-bench-posts.XXXXXX";
    fs::path dir = mkdtemp(templ);
    App app(Config::built_in(), Paths::at(dir), platform::Services{});

    for (size_t mib : {20, 512}) {
        RawBody body;
        body.bytes.assign(mib << 20, 7);
        body.headers = {{"x-qz-name", "clip.mp4"}, {"x-qz-type", "video/mp4"}};
        long before = peak_rss_kib();
        auto start = Clock::now();
        MediaAttachment m = stage_media(app, body);
        double took = ms_since(start);
        long grown = peak_rss_kib() - before;
        std::printf("stage_media %4zu MiB: %8.1f ms (%6.0f MiB/s), peak memory beyond the body %ld KiB\n", mib, took,
                    static_cast<double>(mib) / (took / 1000), grown);
        delete_media_file(app, m);
    }

    for (int count : {100, 1000}) {
        PostStore& store = app.state<PostStore>();
        {
            auto posts = store.posts.lock();
            posts->items.clear();
            for (int i = 0; i < count; ++i) posts->items.push_back(sample_post(i));
        }
        double save = median_ms(9, [&] { save_posts(app); });
        double load = median_ms(9, [&] { WakeReceiver wake = load_posts(app); });
        NewPost req;
        req.text = "hello";
        req.targets = {PostTarget{Platform::x, "default", UserAgentMode::desktop}};
        double create = median_ms(9, [&] { create_post(app, req); });
        std::printf("%4d posts: save_posts %.2f ms, load_posts %.2f ms, create_post %.2f ms (medians of 9)\n", count, save,
                    load, create);
    }
    fs::remove_all(dir);
}
