// Converts the two built-in filter lists and compiles the result with WebKit.
//   bench_adblock            conversion (best of 5 runs, one core) and one WebKit compile
//   bench_adblock --dump F   also writes the rule JSON to F
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "adblock/adblock.hpp"
#include "adblock/filter_engine.hpp"
#include "rules/rules_bundle.hpp"

using namespace tessaline;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct CompileResult {
    bool done = false;
    std::string error;
};

// One completion for the store's save and load, which differ only in their finish call.
template <WebKitUserContentFilter* (*Finish)(WebKitUserContentFilterStore*, GAsyncResult*, GError**)>
void on_store_done(GObject* src, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<CompileResult*>(data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter = Finish(WEBKIT_USER_CONTENT_FILTER_STORE(src), res, &error);
    if (filter) webkit_user_content_filter_unref(filter);
    if (error) {
        r->error = error->message;
        g_error_free(error);
    }
    r->done = true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dump = argc == 3 && std::strcmp(argv[1], "--dump") == 0 ? argv[2] : nullptr;
    auto snapshot = built_in_rules();
    const std::string& easylist = rules_file(*snapshot, "adblock/easylist.txt");
    const std::string& easyprivacy = rules_file(*snapshot, "adblock/easyprivacy.txt");
    std::printf("input: EasyList %zu bytes, EasyPrivacy %zu bytes\n", easylist.size(), easyprivacy.size());

    filters::ContentBlockingRules rules;
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        filters::FilterSet set(true);
        set.add_filter_list(easylist);
        set.add_filter_list(easyprivacy);
        rules = set.into_content_blocking();
        best = std::min(best, ms_since(start));
    }
    auto start = Clock::now();
    std::string fingerprint = lists_fingerprint(*snapshot);
    double fingerprint_ms = ms_since(start);

    std::printf("lines read: %llu (comments, headers, blank: %llu)\n",
                static_cast<unsigned long long>(rules.stats.lines), static_cast<unsigned long long>(rules.stats.comments));
    std::printf("filters converted: %llu\n", static_cast<unsigned long long>(rules.stats.filters));
    std::printf("rules written: %llu (limit %llu), JSON %zu bytes\n", static_cast<unsigned long long>(rules.rules),
                static_cast<unsigned long long>(webkit_rule_limit), rules.json.size());
    std::printf("filters skipped: %llu\n", static_cast<unsigned long long>(rules.stats.skipped_total()));
    for (auto& [kind, count] : rules.stats.skipped)
        std::printf("  %-28s %llu\n", kind.c_str(), static_cast<unsigned long long>(count));
    std::printf("conversion: %.1f ms (best of 5, one thread)\n", best);
    std::printf("fingerprint: %.1f ms\n", fingerprint_ms);
    if (dump) std::ofstream(dump, std::ios::binary) << rules.json;

    if (!gtk_init_check(&argc, &argv)) {
        std::printf("WebKit compile: skipped (no display)\n");
        return 0;
    }
    char templ[] = "/tmp/tessaline-bench-adblock.XXXXXX";
    std::string dir = mkdtemp(templ);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
    GBytes* bytes = g_bytes_new(rules.json.data(), rules.json.size());
    CompileResult result;
    start = Clock::now();
    webkit_user_content_filter_store_save(store, "bench", bytes, nullptr,
                                          on_store_done<webkit_user_content_filter_store_save_finish>, &result);
    while (!result.done) g_main_context_iteration(nullptr, TRUE);
    double compile_ms = ms_since(start);
    if (!result.error.empty()) std::printf("WebKit compile: FAILED: %s\n", result.error.c_str());
    else std::printf("WebKit compile: %.0f ms\n", compile_ms);

    result = {};
    start = Clock::now();
    webkit_user_content_filter_store_load(store, "bench", nullptr,
                                          on_store_done<webkit_user_content_filter_store_load_finish>, &result);
    while (!result.done) g_main_context_iteration(nullptr, TRUE);
    std::printf("WebKit load of the stored filter: %.1f ms%s\n", ms_since(start), result.error.empty() ? "" : " (failed)");
    g_bytes_unref(bytes);
    g_object_unref(store);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result.error.empty() ? 0 : 1;
}
