// Converts the two built-in filter lists and compiles the result with WebKit.
//   bench_adblock            conversion (best of 5 runs, one core) beside a baseline of one pass
//                            over the same lines; WebKit's compile, each time with the longest
//                            stall of the main loop meanwhile and for 3 s after (a 5 ms heartbeat
//                            on it): in this process as the program did before, beside the
//                            program's own way, a compiler process, twice each, alternating,
//                            after the heartbeat of an idle loop for 10 s; and how many
//                            element-hiding selectors WebKit's own selector parser takes
//   bench_adblock --dump F   also writes the rule JSON to F
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "adblock/adblock.hpp"
#include "adblock/filter_engine.hpp"
#include "adblock/selector_syntax.hpp"
#include "lib/json.hpp"
#include "platform/gtk/gtk_desktop.hpp"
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

// The longest time the main loop went without turning while it lived: the gaps between the beats of
// a 5 ms timer on it, and from the last beat to its end.
class Heartbeat {
public:
    Heartbeat() : m_source(g_timeout_add(5, beat, this)) {}
    ~Heartbeat() { g_source_remove(m_source); }
    double longest_stall_ms() const { return std::max(m_longest, ms_since(m_last)); }

private:
    static gboolean beat(gpointer data) {
        auto* h = static_cast<Heartbeat*>(data);
        h->m_longest = std::max(h->m_longest, ms_since(h->m_last));
        h->m_last = Clock::now();
        return G_SOURCE_CONTINUE;
    }
    Clock::time_point m_last = Clock::now();
    double m_longest = 0;
    guint m_source;
};

struct TimedCompile {
    double ms = 0;
    double stall_ms = 0;
    std::string error;
};

// Work a compile leaves to the main loop after its end (freeing what it parsed) counts with it.
constexpr auto settle = std::chrono::seconds(3);

void turn_loop_for(std::chrono::milliseconds duration) {
    auto end = Clock::now() + duration;
    while (Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
}

// What the program did before: WebKit's save called on the main thread, which parses the rules
// there before it compiles them elsewhere.
TimedCompile compile_in_this_process(const std::string& dir, const std::string& id, const std::string& json) {
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
    GBytes* bytes = g_bytes_new_static(json.data(), json.size());
    CompileResult result;
    Heartbeat heartbeat;
    auto start = Clock::now();
    webkit_user_content_filter_store_save(store, id.c_str(), bytes, nullptr,
                                          on_store_done<webkit_user_content_filter_store_save_finish>, &result);
    while (!result.done) g_main_context_iteration(nullptr, TRUE);
    double ms = ms_since(start);
    turn_loop_for(settle);
    TimedCompile out{ms, heartbeat.longest_stall_ms(), result.error};
    g_bytes_unref(bytes);
    g_object_unref(store);
    return out;
}

// The program's way: a compiler process writes the store, then this process loads the result.
TimedCompile compile_in_a_child(platform::gtk::GtkDesktop& desktop, const std::string& dir, const std::string& id,
                                const std::string& json) {
    std::optional<Result<void>> outcome;
    Heartbeat heartbeat;
    auto start = Clock::now();
    desktop.services().content_filters->compile(dir, id, json, [&](Result<void> r) { outcome = std::move(r); });
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    double ms = ms_since(start);
    turn_loop_for(settle);
    return {ms, heartbeat.longest_stall_ms(), outcome->error()};
}

// Asks WebKit's selector parser (through querySelector in a blank page) about the selector of
// every element-hiding rule: a rule it refuses is dropped whole by the content blocker.
void count_selectors_webkit_takes(const std::string& rules_json) {
    Json rules = Json::parse(rules_json);
    Json grouped = Json::array(), lone = Json::array();
    for (auto& r : rules) {
        if (r["action"]["type"] != "css-display-none") continue;
        const std::string& selector = r["action"]["selector"].get_ref<const std::string&>();
        (filters::is_plain_css_selector(selector) ? grouped : lone).push_back(selector);
    }
    GtkWidget* window = gtk_offscreen_window_new();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, "<!doctype html><p>x</p>", "about:blank");
    while (webkit_web_view_is_loading(view)) g_main_context_iteration(nullptr, TRUE);
    std::string script = "(() => { const refused = list => list.filter(s => { try { document.querySelector(s); "
                         "return false; } catch (e) { return true; } }).length; return [refused(" +
                         to_compact(grouped) + "), refused(" + to_compact(lone) + ")]; })()";
    std::string answer;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            char* text = value ? jsc_value_to_json(value, 0) : nullptr;
            *static_cast<std::string*>(data) = text ? text : (error ? error->message : "failed");
            g_free(text);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
        },
        &answer);
    while (answer.empty()) g_main_context_iteration(nullptr, TRUE);
    gtk_widget_destroy(window);
    std::printf("hiding rules: %zu grouped, %zu with a selector of their own; refused by WebKit's selector "
                "parser [grouped, alone]: %s\n",
                grouped.size(), lone.size(), answer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    platform::gtk::run_filter_compiler_if_asked(argc, argv);
    const char* dump = argc == 3 && std::strcmp(argv[1], "--dump") == 0 ? argv[2] : nullptr;
    auto snapshot = built_in_rules();
    // The built-in lists are read from the program's resources only when asked for.
    auto easylist_text = filter_list_text(*snapshot, "adblock/easylist.txt");
    auto easyprivacy_text = filter_list_text(*snapshot, "adblock/easyprivacy.txt");
    const std::string& easylist = *easylist_text;
    const std::string& easyprivacy = *easyprivacy_text;
    std::printf("input: EasyList %zu bytes, EasyPrivacy %zu bytes\n", easylist.size(), easyprivacy.size());

    filters::ContentBlockingRules rules;
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        filters::FilterSet set;
        set.add_filter_list(easylist);
        set.add_filter_list(easyprivacy);
        rules = set.into_content_blocking();
        best = std::min(best, ms_since(start));
    }
    // Baseline: one pass over every line of both lists, finding its end and its first '#'.
    double baseline = 1e18;
    size_t marks = 0;
    for (int run = 0; run < 5; ++run) {
        auto begin = Clock::now();
        for (const std::string* list : {&easylist, &easyprivacy}) {
            std::string_view text = *list;
            while (!text.empty()) {
                size_t cut = text.find('\n');
                std::string_view line = text.substr(0, cut);
                marks += line.find('#') != std::string_view::npos;
                text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
            }
        }
        baseline = std::min(baseline, ms_since(begin));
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
    std::printf("element-hiding selectors written: %llu (%llu in a rule of their own)\n",
                static_cast<unsigned long long>(rules.stats.hiding_selectors),
                static_cast<unsigned long long>(rules.stats.lone_selectors));
    std::printf("conversion: %.1f ms (best of 5, one thread); baseline, one pass over the lines: %.1f ms (%zu)\n",
                best, baseline, marks / 5);
    std::printf("fingerprint: %.1f ms\n", fingerprint_ms);
    if (dump) std::ofstream(dump, std::ios::binary) << rules.json;

    if (!gtk_init_check(&argc, &argv)) {
        std::printf("WebKit compile: skipped (no display)\n");
        return 0;
    }
    char templ[] = "/tmp/tessaline-bench-adblock.XXXXXX";
    std::string dir = mkdtemp(templ);
    platform::gtk::GtkDesktop desktop(platform::gtk::DesktopOptions{dir + "/default-profile"});
    bool failed = false;
    {
        // The floor: what this machine's load alone does to the heartbeat.
        Heartbeat heartbeat;
        turn_loop_for(std::chrono::seconds(10));
        std::printf("main loop with nothing to do for 10 s: longest stall %.0f ms\n", heartbeat.longest_stall_ms());
    }
    for (int run = 0; run < 2; ++run) {
        for (bool child : {false, true}) {
            std::string id = fmt::format("bench-{}-{}", child ? "child" : "here", run);
            TimedCompile t = child ? compile_in_a_child(desktop, dir, id, rules.json)
                                   : compile_in_this_process(dir, id, rules.json);
            failed = failed || !t.error.empty();
            std::printf("WebKit compile %-36s %6.0f ms, longest main-loop stall %5.0f ms%s%s\n",
                        child ? "in a compiler process, then loaded:" : "on this process's main thread (before):",
                        t.ms, t.stall_ms, t.error.empty() ? "" : ", FAILED: ", t.error.c_str());
        }
    }

    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
    CompileResult result;
    auto load_start = Clock::now();
    webkit_user_content_filter_store_load(store, "bench-here-0", nullptr,
                                          on_store_done<webkit_user_content_filter_store_load_finish>, &result);
    while (!result.done) g_main_context_iteration(nullptr, TRUE);
    std::printf("WebKit load of the stored filter: %.1f ms%s\n", ms_since(load_start),
                result.error.empty() ? "" : " (failed)");
    failed = failed || !result.error.empty();
    g_object_unref(store);
    // What a new filter costs the main thread where it is put on the open columns.
    if (WebKitUserContentFilter* filter = desktop.content_filter("bench-child-1")) {
        std::vector<WebKitUserContentManager*> managers;
        for (int i = 0; i < 6; ++i) managers.push_back(webkit_user_content_manager_new());
        auto install_start = Clock::now();
        for (auto* m : managers) webkit_user_content_manager_add_filter(m, filter);
        std::printf("putting the loaded filter on 6 content managers: %.2f ms\n", ms_since(install_start));
        for (auto* m : managers) g_object_unref(m);
    }
    count_selectors_webkit_takes(rules.json);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return failed ? 1 : 0;
}
