#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace tessaline {

class AppServices;
namespace fs = std::filesystem;

// One complete rules bundle, immutable once built. Readers hold it by pointer, so a newer bundle
// never changes under them; the file texts are shared between snapshots, never copied.
struct RulesSnapshot {
    std::string generated;
    uint64_t version = 0;
    std::map<std::string, std::shared_ptr<const std::string>> files;  // all sixteen paths
    bool remote = false;
};
using RulesSnapshotPtr = std::shared_ptr<const RulesSnapshot>;

struct BundledFile {
    std::string path;
    std::shared_ptr<const std::string> text;
};

// The sixteen files of the bundle in their fixed order, with the texts built into the program;
// the filter lists' texts are left out (see `filter_list_text`).
const std::vector<BundledFile>& bundled_files();
// The built-in bundle's version text, as stored ("202610291748\n").
std::string_view bundled_version_text();
// Reads a version text: trimmed, an optional "+", then decimal digits; anything else gives 0.
uint64_t parse_rules_version(std::string_view text);
uint64_t bundled_rules_version();
RulesSnapshotPtr built_in_rules();

// The active snapshot.
RulesSnapshotPtr current_rules(AppServices& app);
// Replaces the active snapshot as a whole.
void set_active_rules(AppServices& app, RulesSnapshotPtr snapshot);

// The text of a bundle file: the snapshot's, else the built-in copy's, else the empty text.
// Filter lists have no built-in copy here: read them with `filter_list_text`.
const std::string& rules_file(const RulesSnapshot& snapshot, std::string_view path);

// The bundle's two filter lists.
inline constexpr const char* easylist_path = "adblock/easylist.txt";
inline constexpr const char* easyprivacy_path = "adblock/easyprivacy.txt";

// The filter lists run to megabytes and only their conversion reads them, so the built-in ones
// are not kept: a snapshot without a list in `files` has the built-in list, read from the
// program each time it is asked for.
bool is_filter_list(std::string_view path);
std::shared_ptr<const std::string> filter_list_text(const RulesSnapshot& snapshot, std::string_view path);
// True when both snapshots have the same texts for both filter lists.
bool same_filter_lists(const RulesSnapshot& a, const RulesSnapshot& b);

// Which bundle version each column web view was built with.
void record_column_rules_version(AppServices& app, const std::string& label, uint64_t version);
std::optional<uint64_t> column_rules_version(AppServices& app, const std::string& label);

// The end of a refresh attempt: its time (Unix seconds) and error, if any.
void record_rules_check(AppServices& app, uint64_t checked_at_seconds, std::optional<std::string> error);

struct RulesConfig {
    std::string url;     // empty: bundle updates are off
    std::string pubkey;  // base64 of a minisign public-key file
};

inline constexpr const char* rules_url_variable = "TESSALINE_RULES_URL";
inline constexpr const char* rules_pubkey_variable = "TESSALINE_RULES_PUBKEY";

RulesConfig rules_config(const AppServices& app);
// The same from explicit values, for tests: nullptr means the variable is unset.
RulesConfig rules_config_from(const char* env_url, const char* env_pubkey, std::string_view setting_url,
                              std::string_view setting_pubkey);

// The folder "rules" in the local data folder (nothing is created). Throws Error.
fs::path rules_dir(const AppServices& app);

// The status record, as JSON with its keys in order.
Json rules_status(AppServices& app);
// Sends `corkboard://rules` with the status to the shell.
void emit_rules_status(AppServices& app);

}  // namespace tessaline
