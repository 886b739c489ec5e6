#include "adblock/adblock.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>

#include "adblock/filter_engine.hpp"
#include "platform/app_services.hpp"
#include "adblock/adblock_state.hpp"
#include "lib/data_limits.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "platform/main_thread.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {
namespace {

struct FilterList {
    const char* label;
    const char* path;
};
constexpr FilterList filter_lists[] = {
    {"EasyList", easylist_path},
    {"EasyPrivacy", easyprivacy_path},
};

// WebKitGTK compiles content-blocker JSON, so blocking is available wherever this builds.
constexpr bool content_blocking_supported = true;

using Waiter = std::function<void(AppServices&)>;

const char* state_name(FilterState s) {
    switch (s) {
        case FilterState::idle: return "idle";
        case FilterState::compiling: return "compiling";
        case FilterState::ready: return "ready";
        case FilterState::failed: return "failed";
    }
    return "idle";
}

fs::path make_private_temp_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // A fixed name in a shared temporary folder could be made beforehand by another user; a
    // fresh folder only we can enter cannot.
    std::string templ = (base / "tessaline-adblock-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw Error("could not make a private temporary folder: " + os_error_text(errno));
    return templ;
}

constexpr std::string_view filter_prefix = "tessaline-adblock-";

fs::path rule_count_path(const fs::path& folder, const std::string& fingerprint) {
    return folder / (stored_filter_name(fingerprint) + ".rules");
}

// Filters and records under other names (older lists, or an older converter) are never used
// again. Compilations still under way keep theirs.
void remove_stale_filters(AppServices& app, const fs::path& folder, const std::string& fingerprint) {
    std::set<std::string> keep{stored_filter_name(fingerprint)};
    try {
        for (auto& running : app.state<AdblockState>().data.lock()->running) keep.insert(stored_filter_name(running));
    } catch (const Error&) {
        return;
    }
    auto stale = [keep](const std::string& name) {
        return name.rfind(filter_prefix, 0) == 0 && !keep.count(name.substr(0, name.find('.')));
    };
    // The main thread only asks WebKit's store; the folder is walked on the pool.
    app.blocking_pool().post([folder, stale] {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            std::error_code ignored;
            if (stale(name)) fs::remove(it->path(), ignored);
        }
    });
    app.content_filters().list(folder.string(), [&app, folder, stale](Result<std::vector<std::string>> ids) {
        if (!ids.ok()) return log::warn(log::adblock, "adblock: cannot list the stored filters: {}", ids.error());
        for (auto& id : ids.value()) {
            if (!stale(id)) continue;
            app.content_filters().remove(folder.string(), id, [id](Result<void> removed) {
                if (removed.ok()) log::info(log::adblock, "adblock: removed the stale filter {}", id);
                else log::warn(log::adblock, "adblock: could not remove the stale filter {}: {}", id, removed.error());
            });
        }
    });
}

// A new filter replaces the old one on every open column; it acts from their next loads.
void put_filter_on_columns(AppServices& app, const std::string& name) {
    auto& views = app.state<AdblockState>().filtered_views;
    if (!views) return;
    for (auto& label : views(app)) {
        try {
            app.web_views().set_content_filter(label, name);
        } catch (const Error& e) {
            log::warn(log::adblock, "adblock: cannot reach native webview {}: {}", label, e.what());
        }
    }
}

std::optional<uint64_t> read_rule_count(const fs::path& folder, const std::string& fingerprint) {
    try {
        auto text = read_file_if_exists(rule_count_path(folder, fingerprint), limits::filter_rule_count);
        if (!text || text->empty() || text->size() > 20) return std::nullopt;
        uint64_t n = 0;
        for (char c : *text) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        return n;
    } catch (const FileError& e) {
        // Compiled again; the new record takes its place.
        if (e.refused()) log::warn(log::adblock, "adblock: the rule count record is refused: {}", e.what());
        return std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

void record_rule_count(const fs::path& folder, const std::string& fingerprint, uint64_t rules) {
    try {
        auto path = rule_count_path(folder, fingerprint);
        write_file_atomic(path, std::to_string(rules), with_extension(path, "rules.part"));
    } catch (const Error& e) {
        log::warn(log::adblock, "adblock: could not record the rule count: {}", e.what());
    }
}

void install_filter_rules(AppServices& app, FilterConversion conversion, const fs::path& folder,
                          const std::string& fingerprint, bool refresh) {
    if (!conversion.ok()) return finish_filter_compile(app, fingerprint, Failure{conversion.error()}, refresh);
    log::info(log::adblock, "adblock: compiling {} rules as {}", conversion.value().rules, fingerprint);
    uint64_t rules = conversion.value().rules;
    app.content_filters().compile(
        folder.string(), stored_filter_name(fingerprint), std::move(conversion.value().json),
        [&app, folder, fingerprint, rules, refresh](Result<void> compiled) {
            // Success counts only once WebKit's store holds the compiled filter.
            if (!compiled.ok())
                return finish_filter_compile(
                    app, fingerprint, Failure{"could not compile the filter rules: " + compiled.error()}, refresh);
            // The record is written, flushed and renamed on the pool, never on the main thread.
            app.blocking_pool().post([folder, fingerprint, rules] { record_rule_count(folder, fingerprint, rules); });
            finish_filter_compile(app, fingerprint, rules, refresh);
        });
}

void start_converter_thread(AppServices& app, const fs::path& folder, const std::string& fingerprint, bool refresh,
                            std::shared_ptr<const RulesSnapshot> snapshot) {
    FilterConverter converter;
    try {
        converter = app.state<AdblockState>().data.lock()->converter;
    } catch (const Error& e) {
        return finish_filter_compile(app, fingerprint, Failure{e.what()}, refresh);
    }
    if (!converter) converter = [](const RulesSnapshot& s, std::stop_token stop) { return convert_filter_lists(s, stop); };
    try {
        bool started = app.state<AdblockState>().converters.start(
            "adblock-convert", [&app, folder, fingerprint, refresh, snapshot, converter](std::stop_token stop) {
                FilterConversion conversion = [&]() -> FilterConversion {
                    try {
                        return converter(*snapshot, stop);
                    } catch (const std::exception& e) {
                        // The columns wait for an outcome, so even a broken conversion must report one.
                        log::error(log::adblock, "adblock: the conversion failed: {}", e.what());
                        return Failure{std::string("the filter conversion failed: ") + e.what()};
                    }
                }();
                // Stopped: the App is going away and the outcome is cut off with it.
                if (stop.stop_requested()) return;
                // WebKit's store compiles into the folder; it is made here, off the main thread.
                if (conversion.ok()) {
                    std::error_code ec;
                    create_directories_durably(folder, ec);
                    if (ec) log::warn(log::adblock, "adblock: could not record the rule count: {}", ec.message());
                }
                bool posted = app.main_thread().post([&app, conversion = std::move(conversion), folder, fingerprint,
                                                      refresh]() mutable {
                    install_filter_rules(app, std::move(conversion), folder, fingerprint, refresh);
                });
                if (!posted) log::error(log::adblock, "adblock: {}", platform::main_thread_unavailable);
            });
        if (!started) log::info(log::adblock, "adblock: not converting {}: the app is going away", fingerprint);
    } catch (const std::system_error& e) {
        finish_filter_compile(app, fingerprint, Failure{std::string("could not start converter thread: ") + e.what()},
                              refresh);
    }
}

// On the main thread. A filter compiled by an earlier run for the same lists is loaded from the
// store instead of converting again.
void spawn_converter(AppServices& app, const fs::path& folder, const std::string& fingerprint, bool refresh,
                     std::shared_ptr<const RulesSnapshot> snapshot) {
    auto rules = read_rule_count(folder, fingerprint);
    if (!rules) return start_converter_thread(app, folder, fingerprint, refresh, std::move(snapshot));
    app.content_filters().load(
        folder.string(), stored_filter_name(fingerprint),
        [&app, folder, fingerprint, refresh, snapshot, rules = *rules](Result<void> loaded) {
            if (loaded.ok()) {
                log::info(log::adblock, "adblock: reusing the compiled filter {}", fingerprint);
                return finish_filter_compile(app, fingerprint, rules, refresh);
            }
            log::info(log::adblock, "adblock: stored filter {} unusable ({}), converting again", fingerprint,
                      loaded.error());
            start_converter_thread(app, folder, fingerprint, refresh, snapshot);
        });
}

}  // namespace

std::string stored_filter_name(const std::string& fingerprint) {
    return fmt::format("{}-r{}", fingerprint, filters::converter_revision);
}

namespace {

std::string fingerprint_of_texts(const RulesSnapshot& snapshot) {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto feed = [&hash](std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= 0x100000001b3ull;
        }
    };
    feed(std::string_view("\x01\x00\x00\x00", 4));
    for (auto& list : filter_lists) {
        feed(list.label);
        feed(*filter_list_text(snapshot, list.path));
    }
    return fmt::format("tessaline-adblock-{:016x}", hash);
}

}  // namespace

std::string lists_fingerprint(const RulesSnapshot& snapshot) {
    bool built_in_lists = std::none_of(std::begin(filter_lists), std::end(filter_lists), [&](const FilterList& list) {
        auto it = snapshot.files.find(list.path);
        return it != snapshot.files.end() && it->second;
    });
    if (!built_in_lists) return fingerprint_of_texts(snapshot);
    // The built-in lists never change while the program runs: hashed once, not read again.
    static const std::string built_in = fingerprint_of_texts(snapshot);
    return built_in;
}

fs::path compilation_folder(AppServices& app) {
    try {
        return app.paths().local_data_dir() / "adblock";
    } catch (const Error& e) {
        auto l = app.state<AdblockState>().data.lock();
        if (!l->private_folder) {
            l->private_folder = make_private_temp_folder();
            log::warn(log::adblock, "adblock: no local data folder ({}), compiling into {}", e.what(),
                      l->private_folder->string());
        }
        return *l->private_folder;
    }
}

FilterConversion convert_filter_lists(const RulesSnapshot& snapshot, std::stop_token stop) {
    filters::FilterSet set;
    std::vector<std::shared_ptr<const std::string>> texts;  // held until the conversion is done
    for (auto& list : filter_lists) {
        texts.push_back(filter_list_text(snapshot, list.path));
        set.add_filter_list(*texts.back());
    }
    filters::ContentBlockingRules rules;
    try {
        rules = set.into_content_blocking(std::move(stop));
    } catch (const filters::FilterSet::Stopped&) {
        return Failure{"stopped"};
    }
    log::info(log::adblock, "adblock: {} lines gave {} rules; {} filters skipped", rules.stats.lines, rules.rules,
              rules.stats.skipped_total());
    if (rules.rules > webkit_rule_limit)
        return Failure{fmt::format("{} rules exceed WebKit's limit of {}; trim the bundled lists", rules.rules,
                                   webkit_rule_limit)};
    return ConvertedFilters{rules.rules, std::move(rules.json)};
}

namespace {

// Waiters are promised the main thread: an outcome recorded elsewhere (a start that failed on a
// command's thread) hands them over, in order. With the event loop gone they are dropped, as
// a job for it is.
void run_waiters_on_main_thread(AppServices& app, std::vector<Waiter> waiters) {
    if (waiters.empty()) return;
    if (app.main_thread().is_current()) {
        for (auto& waiter : waiters) waiter(app);
        return;
    }
    size_t count = waiters.size();
    bool posted = app.main_thread().post([&app, waiters = std::move(waiters)] {
        for (auto& waiter : waiters) waiter(app);
    });
    if (!posted) log::warn(log::adblock, "adblock: main thread unavailable, {} callback(s) dropped", count);
}

}  // namespace

void start_filter_compile(AppServices& app, std::shared_ptr<const RulesSnapshot> snapshot, const std::string& fingerprint,
                          bool refresh) {
    try {
        app.state<AdblockState>().data.lock()->running.insert(fingerprint);
    } catch (const Error& e) {
        return finish_filter_compile(app, fingerprint, Failure{e.what()}, refresh);
    }
    fs::path folder;
    try {
        folder = compilation_folder(app);
    } catch (const Error& e) {
        return finish_filter_compile(app, fingerprint, Failure{e.what()}, refresh);
    }
    bool posted = app.main_thread().post([&app, folder, fingerprint, refresh, snapshot] {
        spawn_converter(app, folder, fingerprint, refresh, snapshot);
    });
    if (!posted)
        finish_filter_compile(app, fingerprint, Failure{platform::main_thread_unavailable},
                              refresh);
}

void finish_filter_compile(AppServices& app, const std::string& fingerprint, FilterOutcome outcome, bool refresh) {
    std::string active = lists_fingerprint(*current_rules(app));
    std::vector<Waiter> waiters;
    bool outdated = false, swap = false, taken = false;
    try {
        auto l = app.state<AdblockState>().data.lock();
        if (auto it = l->running.find(fingerprint); it != l->running.end()) l->running.erase(it);
        // Compilations may overlap: an outcome for lists that are no longer active must not
        // replace the result for the active ones.
        outdated = fingerprint != active && l->state == FilterState::ready && l->installed == active;
        if (outdated) {
            log::info(log::adblock, "adblock: dropping the outcome for {}; {} is installed", fingerprint, active);
        } else if (outcome.ok()) {
            // A refresh result replaces the filter the open columns have.
            swap = refresh && l->installed != fingerprint;
            taken = true;
            l->state = FilterState::ready;
            l->rules = outcome.value();
            l->installed = fingerprint;
            l->message.reset();
            log::info(log::adblock, "adblock: ready ({} rules)", outcome.value());
        } else {
            const std::string& text = outcome.error();
            if (refresh) {
                l->message = "update not applied: " + text;
                log::error(log::adblock, "adblock: keeping the installed list, refresh failed: {}", text);
            } else {
                l->state = FilterState::failed;
                l->rules = 0;
                l->installed.reset();
                l->message = text;
                log::error(log::adblock, "adblock: {}", text);
            }
        }
        waiters.swap(l->waiters);
    } catch (const Error& e) {
        log::error(log::adblock, "adblock: cannot record the outcome: {}", e.what());
        return;
    }
    if (!outdated) emit_adblock(app);
    if (swap && app.state<AdblockState>().enabled.load()) put_filter_on_columns(app, stored_filter_name(fingerprint));
    if (taken) {
        try {
            remove_stale_filters(app, compilation_folder(app), fingerprint);
        } catch (const Error& e) {
            log::warn(log::adblock, "adblock: stale filters not removed: {}", e.what());
        }
    }
    run_waiters_on_main_thread(app, std::move(waiters));
}

namespace {

// The compiled filter new and reloaded views get: only with blocking on and a result ready.
std::optional<std::string> filter_to_apply(AppServices& app) {
    auto& state = app.state<AdblockState>();
    if (!state.enabled.load()) return std::nullopt;
    auto l = state.data.lock();
    if (l->state == FilterState::ready && l->installed) return stored_filter_name(*l->installed);
    return std::nullopt;
}

}  // namespace

bool adblock_compiling(AppServices& app) {
    auto& state = app.state<AdblockState>();
    if (!state.enabled.load()) return false;
    auto l = state.data.lock();
    return l->state == FilterState::compiling || !l->running.empty();
}

namespace {

// Blocking is on and has no outcome yet: a refresh leaves the state as it is, so a filter that
// is installed stays in use while newer lists compile.
bool awaiting_outcome(AdblockState& state, const AdblockData& data) {
    return state.enabled.load() && data.state == FilterState::compiling;
}

// Gives a new, still empty web view its first load: at once, or once the compilation it waits
// for has its outcome, with the filter then ready.
void load_when_filtered(AppServices& app, const std::string& label, const std::string& url) {
    auto load = [label, url](AppServices& a) {
        try {
            if (auto id = filter_to_apply(a)) a.web_views().set_content_filter(label, *id);
            a.web_views().load_url(label, url);
        } catch (const Error& e) {
            log::warn(log::adblock, "adblock: cannot load {}: {}", label, e.what());
        }
    };
    auto& state = app.state<AdblockState>();
    {
        auto l = state.data.lock();
        if (awaiting_outcome(state, *l)) {
            l->waiters.push_back(std::move(load));
            return;
        }
    }
    load(app);
}

}  // namespace

void create_filtered_view(AppServices& app, platform::WebViewSpec spec) {
    // A new filter is put on the open views by a job of the main thread. Choosing this view's
    // filter and creating it in one job there means it is either made with that filter or open
    // by the time the filter is handed round.
    app.main_thread().call([&app, &spec] {
        auto& state = app.state<AdblockState>();
        bool wait = awaiting_outcome(state, *state.data.lock());
        std::string label = spec.label, url = spec.url;
        // The filter must be in the view before its first load.
        if (wait) spec.url.clear();
        else apply_adblock(app, spec);
        app.web_views().create(std::move(spec));
        if (wait) load_when_filtered(app, label, url);
    });
}

void apply_adblock(AppServices& app, platform::WebViewSpec& spec) {
    if (auto id = filter_to_apply(app)) spec.content_filter = *id;
}

void apply_adblock_to_columns(AppServices& app, bool on, const std::vector<std::string>& labels) {
    for (auto& label : labels) {
        try {
            if (!on) app.web_views().set_content_filter(label, std::nullopt);
            else if (auto id = filter_to_apply(app)) app.web_views().set_content_filter(label, *id);
        } catch (const Error& e) {
            log::warn(log::adblock, "adblock: cannot reach native webview {}: {}", label, e.what());
        }
        try {
            app.web_views().reload(label);
        } catch (const Error& e) {
            log::warn(log::adblock, "adblock: reload of {} failed: {}", label, e.what());
        }
    }
}

void when_adblock_ready(AppServices& app, std::function<void(AppServices&)> callback) {
    auto snapshot = current_rules(app);
    std::string fingerprint = lists_fingerprint(*snapshot);
    {
        auto l = app.state<AdblockState>().data.lock();
        switch (l->state) {
            case FilterState::compiling:
                l->waiters.push_back(std::move(callback));
                return;
            case FilterState::ready:
                // A result for lists that changed while blocking was off is not the outcome asked for.
                if (l->installed == fingerprint) {
                    l.unlock();
                    if (!app.main_thread().post([&app, callback = std::move(callback)] { callback(app); }))
                        log::warn(log::adblock, "adblock: main thread unavailable, callback dropped");
                    return;
                }
                [[fallthrough]];
            case FilterState::idle:
            case FilterState::failed:
                l->state = FilterState::compiling;
                l->message.reset();
                l->waiters.push_back(std::move(callback));
                break;
        }
    }
    emit_adblock(app);
    start_filter_compile(app, std::move(snapshot), fingerprint, false);
}

void reconcile_adblock(AppServices& app) {
    auto& state = app.state<AdblockState>();
    if (!state.enabled.load()) return;
    auto snapshot = current_rules(app);
    std::string fingerprint = lists_fingerprint(*snapshot);
    {
        auto l = state.data.lock();
        switch (l->state) {
            case FilterState::compiling:
                l->waiters.push_back([](AppServices& a) { reconcile_adblock(a); });
                return;
            case FilterState::idle:
                return;
            case FilterState::ready:
            case FilterState::failed:
                if (l->installed == fingerprint) return;
                break;
        }
    }
    log::info(log::adblock, "adblock: filter lists changed, recompiling as {}", fingerprint);
    start_filter_compile(app, std::move(snapshot), fingerprint, true);
}

bool adblock_enabled(AppServices& app) { return app.state<AdblockState>().enabled.load(); }

void set_adblock_enabled(AppServices& app, bool on) { app.state<AdblockState>().enabled.store(on); }

Json adblock_status(AppServices& app) {
    auto& state = app.state<AdblockState>();
    Json out = Json::object();
    out["supported"] = content_blocking_supported;
    out["enabled"] = state.enabled.load();
    auto l = state.data.lock();
    out["state"] = state_name(l->state);
    out["rules"] = l->rules;
    Json lists = Json::array();
    for (auto& list : filter_lists) lists.push_back(list.label);
    out["lists"] = std::move(lists);
    if (l->message) out["message"] = *l->message;
    return out;
}

void emit_adblock(AppServices& app) {
    try {
        emit_event(app, "corkboard://adblock", adblock_status(app));
    } catch (const Error& e) {
        log::warn(log::adblock, "adblock: status not sent: {}", e.what());
    }
}

}  // namespace tessaline
