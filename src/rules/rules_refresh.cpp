/*
 * Refreshes the rules bundle from the configured server and runs the timer thread that repeats the
 * refresh. refresh_bundle lets one attempt run at a time by holding RulesState::refreshing, calls
 * attempt, then records the time and any error in RulesState::status and emits the status. attempt
 * fetches the signed manifest and verifies it, then builds a snapshot from cached or fetched blobs
 * that it checks against the manifest. It writes the cache and then swaps the snapshot in as the
 * current rules. rules_update_loop calls refresh_bundle on its schedule until stopped, and
 * start_rules_updater runs that loop on its own thread.
 */
#include "rules/rules_refresh.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "platform/app_services.hpp"
#include "rules/rules_state.hpp"
#include "lib/encoding.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "lib/http_client.hpp"
#include "rules/rules_cache.hpp"
#include "rules/verify.hpp"

namespace tessaline {
namespace {

// Steps up to the switch; throws Error with the attempt's error text.
void attempt(AppServices& app, const RefreshOptions& options) {
    RulesConfig config = rules_config(app);
    // An empty address fails the attempt with this text, and refresh_bundle records it as the
    // error like any other failure.
    if (config.url.empty()) throw Error("no update URL configured");
    HttpClientOptions client_options;
    client_options.user_agent = fmt::format("Tessaline/{}", app.config().version);
    client_options.timeout = options.request_timeout;
    // The bundle's signature guards what is used, but the requests should stay private too: a
    // redirect to anything but https is refused before it is followed.
    client_options.https_only = HttpsOnly::redirects;
    client_options.root_certificates = options.root_certificates;
    HttpClient client(client_options);
    // A stop aborts the request under way.
    auto fetch = [&client, &options](const std::string& url, size_t limit) {
        HttpGet request;
        request.limit = limit;
        request.stop = options.stop;
        return fetch_limited(client, url, request);
    };
    fs::path dir = rules_dir(app);
    semver::Version running = app_version(app);
    RulesSnapshotPtr active = current_rules(app);

    // Both files are fetched in full, each capped by its own limit, before the signature over the
    // manifest bytes is checked.
    std::string manifest_bytes = fetch(config.url + "manifest.json", manifest_limit);
    std::string signature_bytes = fetch(config.url + "manifest.json.sig", signature_limit);
    Manifest manifest = verify_manifest(config.pubkey, manifest_bytes, signature_bytes);
    // The requirement is checked before the version, so a bundle meant for another app version
    // fails the attempt even when it is no newer than the active one.
    check_app_requirement(manifest, running);
    // An equal or older bundle is not an error: the attempt ends here with nothing written, and
    // the status then records no error.
    if (manifest.version <= active->version) {
        log::info(log::rules, "rules: {} is current (server has {})", active->version, manifest.version);
        return;
    }

    const fs::path blobs = dir / "blobs";
    auto snapshot = std::make_shared<RulesSnapshot>();
    std::map<std::string, std::string> bytes_by_path;
    std::set<std::string> fetched;
    // Every bundled path must appear in the manifest; entries the manifest lists beyond them are
    // not fetched here.
    for (auto& file : bundled_files()) {
        auto it = manifest.files.find(file.path);
        if (it == manifest.files.end()) throw Error(fmt::format("bundle {} lacks {}", manifest.version, file.path));
        const FileEntry& entry = it->second;
        std::optional<std::string> bytes = read_cached_blob(blobs, entry);
        if (!bytes) {
            log::debug(log::rules, "rules: fetching {}", file.path);
            bytes = fetch(config.url + "blobs/" + entry.sha256, blob_limit);
            fetched.insert(file.path);
        }
        // Cached and fetched bytes alike must match the manifest's size and SHA-256 hex digest;
        // one mismatch fails the whole attempt before anything is written.
        if (bytes->size() != entry.size || sha256_hex(*bytes) != entry.sha256)
            throw Error(fmt::format("{}: content does not match the manifest", file.path));
        if (!is_valid_utf8(*bytes)) throw Error(fmt::format("{}: not UTF-8", file.path));
        // The snapshot takes its copy before the bytes are moved into bytes_by_path; the reverse
        // order would copy a moved-from string.
        snapshot->files[file.path] = std::make_shared<const std::string>(*bytes);
        bytes_by_path[file.path] = std::move(*bytes);
    }
    snapshot->generated = manifest.generated;
    snapshot->version = manifest.version;
    snapshot->remote = true;

    // This is the last point where a stop cuts the attempt off: past it, the cache writes, the
    // prune and the switch run to the end.
    if (options.stop.stop_requested()) throw Error("stopped");
    // A blob is written when it had to be fetched: a new file, or one whose cached copy did not
    // match its digest, which is replaced so that a damaged cache heals.
    for (auto& [path, bytes] : bytes_by_path) {
        if (!fetched.count(path)) continue;
        try {
            write_atomic(blobs / manifest.files.at(path).sha256, bytes);
        } catch (const Error& e) {
            throw Error(fmt::format("caching {}: {}", path, e.what()));
        }
    }
    // The manifest and signature are written only after the blobs, so the cached manifest never
    // names a fetched blob that is not yet on disk; the pointers spare copying the two byte
    // strings.
    for (auto [name, bytes] : {std::pair<const char*, const std::string*>{"manifest.json", &manifest_bytes},
                               {"manifest.json.sig", &signature_bytes}}) {
        try {
            write_atomic(dir / name, *bytes);
        } catch (const Error& e) {
            throw Error(fmt::format("caching {}: {}", name, e.what()));
        }
    }
    // This runs only once the new manifest and its blobs are on disk, and it is handed that
    // manifest.
    prune_blobs(blobs, manifest);

    // The switch comes last, so a failure in any earlier step leaves the active rules as they
    // were.
    set_active_rules(app, snapshot);
    log::info(log::rules, "rules: switched to bundle {} ({})", snapshot->version, snapshot->generated);
    if (!same_filter_lists(*active, *snapshot)) {
        // A callback in the options takes precedence over the one stored in RulesState; when both
        // are empty, nothing is called.
        auto& changed = options.lists_changed ? options.lists_changed : app.state<RulesState>().lists_changed;
        if (changed) changed(app);
    }
}

}  // namespace

Json refresh_bundle(AppServices& app, const RefreshOptions& given) {
    RefreshOptions options = given;
    // A default-constructed token can never be stopped, so the App's own stop takes its place.
    if (!options.stop.stop_possible()) options.stop = app.stopping();
    std::optional<std::string> error;
    {
        // The lock is held only across the attempt; the status lock below is taken after it is
        // released.
        std::lock_guard serial(app.state<RulesState>().refreshing);
        try {
            attempt(app, options);
        } catch (const Error& e) {
            error = e.what();
        }
    }
    // A stopped refresh records and emits nothing, even when the attempt itself had completed.
    if (options.stop.stop_requested()) return rules_status(app);
    {
        uint64_t now_ms = app.now_ms();
        auto status = app.state<RulesState>().status.lock();
        // Milliseconds are cut down to whole seconds, e.g. 90500 becomes 90; a clock reading of
        // zero leaves the time unset.
        status->checked_at = now_ms > 0 ? std::optional<uint64_t>(now_ms / 1000) : std::nullopt;
        if (error) log::warn(log::rules, "rules: {}", *error);
        // A successful attempt clears any earlier error.
        status->error = error;
    }
    emit_rules_status(app);
    return rules_status(app);
}

void rules_update_loop(AppServices& app, std::stop_token stop, const UpdaterSchedule& schedule) {
    auto sleep = schedule.sleep ? schedule.sleep : [](std::chrono::milliseconds d, const std::stop_token& s) {
        return sleep_unless_stopped(s, d);
    };
    RefreshOptions refresh = schedule.refresh;
    refresh.stop = stop;
    // A stop during the first delay ends the thread before any refresh.
    if (!sleep(schedule.first_delay, stop)) return;
    for (;;) {
        try {
            refresh_bundle(app, refresh);
        } catch (const std::exception& e) {
            // The thread outlives a failed attempt; the next one comes a period later.
            log::error(log::rules, "rules: {}", e.what());
        }
        // The stop test before sleeping ends the loop at once after a refresh that a stop cut
        // short.
        if (stop.stop_requested() || !sleep(schedule.period, stop)) return;
    }
}

void start_rules_updater(AppServices& app) {
    // No thread is started without an address, and a direct refresh_bundle would fail on the same
    // check.
    if (rules_config(app).url.empty()) {
        log::info(log::rules, "rules: no update URL configured");
        return;
    }
    try {
        auto& state = app.state<RulesState>();
        // The schedule is bound by reference, not copied, so the loop reads RulesState::schedule
        // as it stands when the thread runs.
        state.refresher = OwnedThread("tessaline-rules", [&app, &schedule = state.schedule](std::stop_token stop) {
            rules_update_loop(app, stop, schedule);
        });
    } catch (const std::system_error& e) {
        log::error(log::rules, "rules: could not start the update thread: {}", e.what());
    }
}

}  // namespace tessaline
