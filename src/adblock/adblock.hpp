#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "adblock/adblock_state.hpp"
#include "lib/json.hpp"
#include "platform/web_views.hpp"

namespace tessaline {

class AppServices;
struct RulesSnapshot;

// WebKit refuses rule lists longer than this.
inline constexpr uint64_t webkit_rule_limit = 150000;

// Gives a web view about to be created the compiled filter, when blocking is on and ready, so it
// is in place before the first load.
void apply_adblock(AppServices& app, platform::WebViewSpec& spec);

// Installs the filter into (on) or takes it off (off) every given column web view, then reloads
// each. Views that cannot be reached are logged and passed over.
void apply_adblock_to_columns(AppServices& app, bool on, const std::vector<std::string>& labels);

// Runs `callback` on the main thread once ad blocking has an outcome for the active lists.
void when_adblock_ready(AppServices& app, std::function<void(AppServices&)> callback);

// Looks at the active bundle's filter lists again after a rules refresh.
void reconcile_adblock(AppServices& app);

// Whether blocking is on. Ad blocking owns the flag; the board's stored `adblock` is read into it
// at start-up and saved from it.
bool adblock_enabled(AppServices& app);
// Only the flag: what views get from now on. `apply_adblock_to_columns` changes the open ones.
void set_adblock_enabled(AppServices& app, bool on);

// The status record (`AdblockStatus`), keys in order.
Json adblock_status(AppServices& app);
// Sends `corkboard://adblock` with the status to the shell.
void emit_adblock(AppServices& app);

// "tessaline-adblock-" and the FNV-1a 64 hash of both lists, as 16 hexadecimal digits.
std::string lists_fingerprint(const RulesSnapshot& snapshot);

// The name of the compiled filter for a lists fingerprint in the engine's store and of its
// rule-count record: the fingerprint and the converter's revision.
std::string stored_filter_name(const std::string& fingerprint);

// Creates a new column web view with the filter blocking has: the installed one, its page loading
// at once, also while a refresh compiles newer lists (their filter reaches it as it reaches the
// open columns). While blocking has no filter yet and the first compilation runs, the view is
// made empty and loads once that has its outcome, as the columns at start-up wait. Throws Error.
void create_filtered_view(AppServices& app, platform::WebViewSpec spec);
// True while a compilation runs with blocking on.
bool adblock_compiling(AppServices& app);

// Where compiled filters and their rule-count records live. Throws Error when not even a
// private temporary folder can be made.
std::filesystem::path compilation_folder(AppServices& app);

// Converts the snapshot's two lists with the filter-list engine. Gives up, answering the
// failure "stopped", once `stop` is requested.
FilterConversion convert_filter_lists(const RulesSnapshot& snapshot, std::stop_token stop = {});

// A compilation outcome: the rule count, or the failure.
using FilterOutcome = Result<uint64_t>;

void start_filter_compile(AppServices& app, std::shared_ptr<const RulesSnapshot> snapshot, const std::string& fingerprint,
                          bool refresh);
void finish_filter_compile(AppServices& app, const std::string& fingerprint, FilterOutcome outcome, bool refresh);

}  // namespace tessaline
