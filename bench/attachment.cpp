// One post to X with a large video (400 MiB, or the size in MiB given as the argument) on the
// real engine, against the loopback fixture composer, which uploads the posted file to its
// server before it confirms; beside curl uploading the same bytes to the same server in the
// same run, before and after the post, and beside the bare engine sending as many bytes:
//   - the time from the post's creation until it is recorded;
//   - the peak memory of this process (the program: its growth, by the kernel's high-water
//     mark), of the poster's web process and of the network processes (PSS, read every 250 ms),
//     each beside the same post without attachments.
// The time and the memory come from two posts of the video: reading the memory of processes
// that large holds their memory maps, and with them the post being timed.
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "bench/engine_upload.hpp"
#include "bench/poster_rig.hpp"
#include "bench/process_memory.hpp"
#include "bench/timing.hpp"
#include "lib/ids.hpp"
#include "media/media.hpp"

using namespace tessaline;
using namespace tessaline::bench;

namespace {

constexpr uint64_t mebibyte = 1'048'576;

long status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

// Starts a new peak: the kernel's high-water mark of this process goes back to its current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The highest PSS each WebKit process below this one reached, read every 250 ms on a thread of
// its own: a reading takes up to 80 ms with a large process, and the main loop it would hold is
// the one every piece of an attachment passes through.
struct Peaks {
    std::map<pid_t, ProcessMemory> peak;

    void sample() {
        for (auto& p : tree_memory(getpid())) {
            if (!is_web_process(p) && !is_network_process(p)) continue;
            auto& m = peak[p.pid];
            if (p.pss_kb >= m.pss_kb) m = p;
        }
    }
    // Samples until the stop; the peaks are read once the thread is joined.
    std::jthread sampler() {
        return std::jthread([this](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any cv;
            std::unique_lock l(mutex);
            while (!stop.stop_requested()) {
                sample();
                cv.wait_for(l, stop, std::chrono::milliseconds(250), [] { return false; });
            }
        });
    }
    // The largest peak among the processes of one kind that were not there at the start.
    long largest(bool (*kind)(const ProcessMemory&), const std::set<pid_t>& before) const {
        long kb = 0;
        for (auto& [pid, m] : peak)
            if (kind(m) && !before.count(pid)) kb = std::max(kb, m.pss_kb);
        return kb;
    }
};

struct Outcome {
    bool ended = false;
    double seconds = 0;
    long program_kb = 0;  // growth of this process's peak
    Peaks peaks;
    std::string result;
    // When the site saw the composer asked for, Post pressed and the upload begin (s).
    double composer_at = -1, pressed_at = -1, upload_at = -1, uploaded_at = -1;
};

struct Bench : PosterRig {
    std::set<pid_t> at_start;

    Bench() {
        site->page("/_kit/options.js", R"(window.__fixtureOptions = {"upload":true};)");
        site->count_only("/_kit/upload");
        for (auto& p : tree_memory(getpid())) at_start.insert(p.pid);
    }

    MediaAttachment video_file(uint64_t bytes) {
        MediaAttachment m{new_id(), "clip.mp4", "video/mp4", MediaKind::video, bytes, ""};
        m.file = m.id + ".mp4";
        std::ofstream out(media_dir(*app) / m.file, std::ios::binary);
        std::string block(mebibyte, '\0');
        for (uint64_t written = 0; written < bytes; written += block.size()) {
            for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(written >> 20);
            out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - written)));
        }
        return m;
    }

    enum class Memory { read, unread };

    Outcome measure(const std::string& text, std::vector<MediaAttachment> media, Memory memory) {
        Outcome o;
        long rss = status_kb("VmRSS:");
        reset_peak();
        auto start = Clock::now();
        std::jthread sampler;
        if (memory == Memory::read) sampler = o.peaks.sampler();
        o.ended = post(text, std::move(media));
        if (sampler.joinable()) {
            sampler.request_stop();
            sampler.join();
        }
        o.seconds = ms_since(start) / 1000;
        o.composer_at = seen_at("/intent/post", start);
        o.pressed_at = seen_at("/_kit/posted", start);
        o.upload_at = seen_at("/_kit/upload", start);
        o.uploaded_at = seen_at("/_kit/upload", start, &testing::LoopbackSite::Request::read);
        o.program_kb = status_kb("VmHWM:") - rss;
        ScheduledPost p = last_post();
        o.result = p.status == PostStatus::done ? "posted" : "failed: " + p.results.at(0).message;
        return o;
    }

    // Seconds for curl to send `file` to the fixture's upload address; a negative figure when
    // it failed or the server did not get every byte.
    double curl_upload(const fs::path& file, uint64_t bytes) {
        std::string command = "curl -sS -o /dev/null -H 'Expect:' -X POST --cacert '" + site->certificate_file().string() +
                              "' -T '" + file.string() + "' " + site->origin() + "/_kit/upload";
        auto start = Clock::now();
        int status = std::system(command.c_str());
        double seconds = ms_since(start) / 1000;
        if (status != 0 || last_upload_bytes() != bytes) return -1;
        return seconds;
    }

    // When the site last saw `path` asked for (or its body come in), in seconds after `start`;
    // negative when never.
    double seen_at(const std::string& path, Clock::time_point start,
                   Clock::time_point testing::LoopbackSite::Request::*moment = &testing::LoopbackSite::Request::at) {
        double at = -1;
        for (auto& r : site->requests())
            if (r.path == path && r.at >= start) at = std::chrono::duration<double>(r.*moment - start).count();
        return at;
    }

    uint64_t last_upload_bytes() {
        uint64_t bytes = 0;
        for (auto& r : site->requests())
            if (r.path == "/_kit/upload") bytes = r.body_bytes;
        return bytes;
    }
};

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400;
    uint64_t bytes = mib_count * mebibyte;
    Bench bench;
    // The first post starts the poster's processes; it is not counted.
    if (!bench.post("warm-up")) {
        std::fprintf(stderr, "the warm-up post never reached the composer\n");
        return 1;
    }
    Outcome text = bench.measure("no attachment", {}, Bench::Memory::read);
    MediaAttachment video = bench.video_file(bytes);
    fs::path file = media_file_path(*bench.app, video);
    double curl_before = bench.curl_upload(file, bytes);
    Outcome big = bench.measure("a large video", {video}, Bench::Memory::unread);
    uint64_t uploaded = bench.last_upload_bytes();
    double curl_after = bench.curl_upload(file, bytes);
    Outcome sampled = bench.measure("the large video again", {video}, Bench::Memory::read);
    EngineUpload engine = engine_upload(*bench.site, mib_count);
    if (!text.ended || !big.ended || !sampled.ended || curl_before < 0 || curl_after < 0 || engine.seconds < 0) {
        std::fprintf(stderr, "a post did not end in time, or curl or the bare engine failed (%.1f s, %.1f s, %.1f s)\n",
                     curl_before, curl_after, engine.seconds);
        return 1;
    }
    double curl = std::min(curl_before, curl_after);
    std::printf("a %llu MiB video to the X fixture composer, which uploads it before it confirms: %s in %.1f s "
                "(the site took %llu bytes)\n",
                static_cast<unsigned long long>(mib_count), big.result.c_str(), big.seconds,
                static_cast<unsigned long long>(uploaded));
    std::printf("  baseline, curl uploading the same bytes to the same server: %.2f s before, %.2f s after; "
                "the post took %.1f times the faster\n",
                curl_before, curl_after, big.seconds / curl);
    std::printf("  the bare engine sending as many bytes, a File of 1 MiB Blobs, from a page with fetch to the same "
                "server: %.2f s, %.1f times the faster curl (%.2f s until the request's head came, %.2f s for the "
                "body)\n",
                engine.seconds, engine.seconds / curl, engine.head, engine.body);
    std::printf(
        "  the site saw the composer asked for at %.1f s, Post pressed at %.1f s, the upload begin at %.1f s "
        "and end at %.1f s\n",
        big.composer_at, big.pressed_at, big.upload_at, big.uploaded_at);
    std::printf("  the same post without attachments: %s in %.1f s\n", text.result.c_str(), text.seconds);
    std::printf("memory, from the same post again while it was read (%s in %.1f s):\n", sampled.result.c_str(),
                sampled.seconds);
    std::printf("this process (the program): peak grew %.1f MiB; without attachments %.1f MiB\n", mib(sampled.program_kb),
                mib(text.program_kb));
    long web = sampled.peaks.largest(is_web_process, bench.at_start);
    long web_idle = text.peaks.largest(is_web_process, bench.at_start);
    std::printf("the poster's web process: peak %.0f MiB; without attachments %.0f MiB; %.0f MiB above, %.2f times "
                "the file\n",
                mib(web), mib(web_idle), mib(web - web_idle), static_cast<double>(web - web_idle) * 1024 / bytes);
    for (auto& [pid, m] : sampled.peaks.peak) {
        if (!is_network_process(m)) continue;
        long idle = text.peaks.peak.count(pid) ? text.peaks.peak.at(pid).pss_kb : 0;
        std::printf("a network process (%d): peak %.0f MiB; without attachments %.0f MiB\n", static_cast<int>(pid),
                    mib(m.pss_kb), mib(idle));
    }
    return 0;
}
