#include "unit/fakes/failing_curl.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>

namespace tessaline::testing {
namespace {
std::atomic<int> handles_to_fail{0};
}  // namespace

void fail_next_curl_handles(int count) { handles_to_fail = count; }

}  // namespace tessaline::testing

// Takes the place of libcurl's own for the whole test program; the real one is found behind it.
extern "C" CURL* curl_easy_init() {
    using Init = CURL* (*)();
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_easy_init"));
    int left = tessaline::testing::handles_to_fail.load();
    while (left > 0)
        if (tessaline::testing::handles_to_fail.compare_exchange_weak(left, left - 1)) return nullptr;
    return real();
}
