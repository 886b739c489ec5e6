/*
 * Holds the built-in rules bundle and the active snapshot, and answers which text each bundle path
 * has. bundled_files builds the fixed list of paths once, with the embedded texts except the two
 * filter lists, and built_in_rules turns it into a snapshot marked not remote. The active snapshot
 * lives in RulesState and is read or replaced as a whole pointer. Lookups go from a snapshot's own
 * text to the built-in copy, then to an empty string, while filter lists are read from the
 * embedded files on each request. The file also derives the update URL and key from the
 * environment or settings, and builds the status JSON, counting open columns built with a version
 * other than the active one.
 */
#include "rules/rules_bundle.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/app_services.hpp"
#include "rules/rules_state.hpp"
#include "lib/encoding.hpp"
#include "lib/files.hpp"
#include "lib/resources.hpp"

namespace tessaline {
namespace {

// This order is the order of bundled_files. load_cached_bundle requires a manifest entry for every
// path here.
constexpr const char* bundle_paths[] = {
    "injections/common.js",    "injections/poster.js",   "injections/x.css",         "injections/x.js",
    "injections/threads.css",  "injections/threads.js",  "injections/facebook.css",  "injections/facebook.js",
    "injections/linkedin.css", "injections/linkedin.js", "injections/instagram.css", "injections/instagram.js",
    "injections/tiktok.css",   "injections/tiktok.js",   easylist_path,              easyprivacy_path,
};

// A function-local static, so rules_file can return a reference that stays valid after the call.
const std::string& empty_text() {
    static const std::string empty;
    return empty;
}

}  // namespace

const std::vector<BundledFile>& bundled_files() {
    // Built once, on the first call. Filter lists get a null text so their megabytes are not held.
    // A path with no embedded file gets an empty text rather than an error.
    static const std::vector<BundledFile> files = [] {
        std::vector<BundledFile> out;
        for (const char* path : bundle_paths) {
            if (is_filter_list(path)) out.push_back({path, nullptr});
            else out.push_back({path, std::make_shared<const std::string>(embedded_file(path).value_or(""))});
        }
        return out;
    }();
    return files;
}

// bundled_rules_version trims the newline and parses this text to 202610291748.
std::string_view bundled_version_text() { return "202610291748\n"; }

uint64_t parse_rules_version(std::string_view text) {
    std::string_view t = trim_whitespace(text);
    // Example: " +42\n" trims to "+42", loses the plus and gives 42. "-1", "4 2", "+" and "" all
    // give 0.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return 0;
    uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // This test is exact: value * 10 + digit fits only when value <= (UINT64_MAX - digit) /
        // 10. So a text past 18446744073709551615 gives 0 instead of wrapping around.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

uint64_t bundled_rules_version() { return parse_rules_version(bundled_version_text()); }

RulesSnapshotPtr built_in_rules() {
    // Built once. The filter lists are left out of `files`, so for this snapshot they resolve
    // through filter_list_text.
    static const RulesSnapshotPtr snapshot = [] {
        auto s = std::make_shared<RulesSnapshot>();
        s->generated = "built in";
        s->version = bundled_rules_version();
        s->remote = false;
        for (auto& f : bundled_files())
            if (f.text) s->files[f.path] = f.text;
        return RulesSnapshotPtr(std::move(s));
    }();
    return snapshot;
}

RulesSnapshotPtr current_rules(AppServices& app) {
    // Returns a copy of the pointer, so the caller keeps this snapshot alive even after a later
    // set_active_rules.
    return app.state<RulesState>().current.read([](const RulesSnapshotPtr& p) { return p; });
}

void set_active_rules(AppServices& app, RulesSnapshotPtr snapshot) {
    app.state<RulesState>().current.write([&](RulesSnapshotPtr& p) { p = std::move(snapshot); });
}

const std::string& rules_file(const RulesSnapshot& snapshot, std::string_view path) {
    // An entry holding a null pointer counts as absent.
    if (auto it = snapshot.files.find(std::string(path)); it != snapshot.files.end() && it->second) return *it->second;
    for (auto& f : bundled_files())
        if (f.path == path && f.text) return *f.text;
    // A filter list missing from the snapshot also ends here, because bundled_files holds no text
    // for it.
    return empty_text();
}

bool is_filter_list(std::string_view path) { return path == easylist_path || path == easyprivacy_path; }

std::shared_ptr<const std::string> filter_list_text(const RulesSnapshot& snapshot, std::string_view path) {
    // A snapshot's own text is shared. Otherwise a filter list is read anew from the program on
    // each call, and any other path's text is copied into a new string.
    if (auto it = snapshot.files.find(std::string(path)); it != snapshot.files.end() && it->second) return it->second;
    if (is_filter_list(path)) return std::make_shared<const std::string>(embedded_file(path).value_or(""));
    return std::make_shared<const std::string>(rules_file(snapshot, path));
}

void record_column_rules_version(AppServices& app, const std::string& label, uint64_t version) {
    auto versions = app.state<RulesState>().column_versions.lock();
    (*versions)[label] = version;
}

std::optional<uint64_t> column_rules_version(AppServices& app, const std::string& label) {
    auto versions = app.state<RulesState>().column_versions.lock();
    auto it = versions->find(label);
    if (it == versions->end()) return std::nullopt;
    return it->second;
}

// Both fields are overwritten, so a check that passes nullopt clears an earlier error.
void record_rules_check(AppServices& app, uint64_t checked_at_seconds, std::optional<std::string> error) {
    auto status = app.state<RulesState>().status.lock();
    status->checked_at = checked_at_seconds;
    status->error = std::move(error);
}

RulesConfig rules_config_from(const char* env_url, const char* env_pubkey, std::string_view setting_url,
                              std::string_view setting_pubkey) {
    RulesConfig c;
    // An environment value is taken exactly as given (set empty, it switches updates off).
    if (env_url && is_valid_utf8(env_url)) c.url = env_url;
    else c.url = std::string(trim_whitespace(setting_url));
    if (!c.url.empty() && c.url.back() != '/') c.url += '/';
    // As with the URL, an environment key that is not valid UTF-8 is passed over for the trimmed
    // setting.
    if (env_pubkey && is_valid_utf8(env_pubkey)) c.pubkey = env_pubkey;
    else c.pubkey = std::string(trim_whitespace(setting_pubkey));
    return c;
}

RulesConfig rules_config(const AppServices& app) {
    return rules_config_from(std::getenv(rules_url_variable), std::getenv(rules_pubkey_variable),
                             app.config().rules.url, app.config().rules.pubkey);
}

fs::path rules_dir(const AppServices& app) { return app.paths().local_data_dir() / "rules"; }

Json rules_status(AppServices& app) {
    RulesSnapshotPtr snapshot = current_rules(app);
    RulesCheck check;
    std::map<std::string, uint64_t> versions;
    {
        auto& state = app.state<RulesState>();
        auto status = state.status.lock();
        check = *status;
        auto column_versions = state.column_versions.lock();
        versions = *column_versions;
    }
    // Existence is asked of the main thread with no lock held: the main thread records versions
    // under the same lock while it builds columns.
    uint64_t stale = 0;
    if (!versions.empty()) {
        auto labels = app.web_views().labels();
        for (auto& [label, version] : versions) {
            // A column counts as stale only when its recorded version differs from the active one
            // and its label is still open. Example: with versions {a:5, b:7}, active version 7 and
            // open labels [a], the count is 1. A closed column stays recorded but is not counted.
            if (version == snapshot->version) continue;
            if (std::find(labels.begin(), labels.end(), label) != labels.end()) ++stale;
        }
    }
    Json out;
    out["version"] = snapshot->version;
    out["bundledVersion"] = bundled_rules_version();
    out["source"] = snapshot->remote ? "remote" : "bundled";
    out["generated"] = snapshot->generated;
    out["url"] = rules_config(app).url;
    // null until a refresh attempt has been recorded.
    out["checkedAt"] = check.checked_at ? Json(*check.checked_at) : Json(nullptr);
    // The key is left out when there is no error.
    if (check.error) out["error"] = *check.error;
    out["staleColumns"] = stale;
    return out;
}

void emit_rules_status(AppServices& app) { emit_event(app, "corkboard://rules", rules_status(app)); }

bool same_filter_lists(const RulesSnapshot& a, const RulesSnapshot& b) {
    for (const char* path : {easylist_path, easyprivacy_path}) {
        auto in_a = a.files.find(path), in_b = b.files.find(path);
        bool built_in_a = in_a == a.files.end() || !in_a->second;
        bool built_in_b = in_b == b.files.end() || !in_b->second;
        // Two built-in lists are one text; reading them would only cost time.
        if (built_in_a && built_in_b) continue;
        // When only one side is built in, its list is read from the program and compared byte for
        // byte with the other side's text.
        if (*filter_list_text(a, path) != *filter_list_text(b, path)) return false;
    }
    return true;
}

}  // namespace tessaline
