#include "columns/corkboard_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "adblock/adblock.hpp"
#include "columns/column_webviews.hpp"
#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"
#include "lib/data_limits.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"

namespace tessaline {
namespace {

constexpr std::array<std::string_view, 4> board_keys{"version", "columnWidth", "adblock", "columns"};
constexpr std::array<std::string_view, 6> column_keys{"id", "platform", "url", "title", "profile", "userAgent"};

template <size_t N>
bool is_known(const std::string& key, const std::array<std::string_view, N>& known) {
    return std::find(known.begin(), known.end(), key) != known.end();
}

void refuse_repeated(const std::string* key) {
    if (key) throw JsonReadError(fmt::format("duplicate field `{}`", *key));
}

// The first known key given twice in the board's object and in each column entry, as the
// parse meets them. Unknown keys are skipped, repeated or not.
struct RepeatedKeys {
    std::optional<std::string> board;
    std::map<size_t, std::string> columns;  // entry index -> key

    void note(const JsonPath& where, const std::string& key) {
        if (where.empty()) {
            if (!board && is_known(key, board_keys)) board = key;
        } else if (where.size() == 2 && !where[0].in_array && where[0].key == "columns" && where[1].in_array) {
            if (is_known(key, column_keys)) columns.try_emplace(where[1].index, key);
        }
    }
    const std::string* in_column(size_t index) const {
        auto it = columns.find(index);
        return it == columns.end() ? nullptr : &it->second;
    }
};

}  // namespace

Json to_json(const ColumnConfig& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["platform"] = to_json(c.platform);
    j["url"] = c.url;
    j["title"] = c.title;
    j["profile"] = c.profile;
    j["userAgent"] = to_json(c.user_agent);
    return j;
}

Json to_json(const Corkboard& b) {
    Json j = Json::object();
    j["version"] = b.version;
    j["columnWidth"] = b.column_width;
    j["adblock"] = b.adblock;
    Json columns = Json::array();
    for (auto& c : b.columns) columns.push_back(to_json(c));
    j["columns"] = std::move(columns);
    return j;
}

ColumnConfig read_column_config(const Json& value, const std::string* repeated_key) {
    ObjectReader r(value, "struct ColumnConfig");
    refuse_repeated(repeated_key);
    ColumnConfig c;
    c.id = read_name(r.required("id"));
    c.platform = read_platform(r.required("platform"));
    c.url = read_string(r.required("url"));
    c.title = read_string(r.required("title"));
    if (r.has("profile")) c.profile = read_name(value.at("profile"));
    if (r.has("userAgent")) c.user_agent = read_user_agent_mode(value.at("userAgent"));
    return c;
}

Corkboard read_corkboard(std::string_view text, const DroppedColumn& dropped, const DroppedColumn& repeated) {
    RepeatedKeys repeated_keys;
    const Json top =
        parse_json(text, [&](const JsonPath& where, const std::string& key) { repeated_keys.note(where, key); });
    ObjectReader r(top, "struct Corkboard");
    refuse_repeated(repeated_keys.board ? &*repeated_keys.board : nullptr);
    Corkboard board;
    board.version = read_u32(r.required("version"));
    board.column_width = read_u32(r.required("columnWidth"));
    const Json& columns = r.required("columns");
    if (r.has("adblock")) board.adblock = read_bool(top.at("adblock"));
    if (!columns.is_array()) throw_invalid_type(columns, "a sequence");
    std::set<std::string> ids;
    for (size_t i = 0; i < columns.size(); ++i) {
        const Json& entry = columns[i];
        ColumnConfig column;
        try {
            column = read_column_config(entry, repeated_keys.in_column(i));
        } catch (const JsonReadError& e) {
            if (dropped) dropped(to_compact(entry), e.what());
            continue;
        }
        if (!ids.insert(column.id).second) {
            if (repeated) repeated(to_compact(entry), column.id);
            continue;
        }
        board.columns.push_back(std::move(column));
    }
    return board;
}

bool migrate_corkboard(Corkboard& board) {
    if (board.version >= Corkboard::current_version) return false;
    // Versions 0 and 1 predate the user-agent choice and always presented the mobile site.
    if (board.version <= 1)
        for (auto& c : board.columns) c.user_agent = UserAgentMode::mobile;
    // TikTok's mobile site offers no feed in a column.
    for (auto& c : board.columns)
        if (c.platform == Platform::tiktok) c.user_agent = UserAgentMode::desktop;
    board.version = Corkboard::current_version;
    return true;
}

fs::path corkboard_path(const AppServices& app) { return app.paths().app_data_file("corkboard.json"); }

// The board's `adblock` is ad blocking's flag, brought up to date whenever the board is read.
Corkboard copy_corkboard(AppServices& app) {
    auto lock = app.state<CorkboardState>().board.lock();
    lock->adblock = adblock_enabled(app);
    return *lock;
}

namespace {

// Writes the board in the caller's save turn; a failure is answered, to be reported once the
// turn is given up.
std::exception_ptr write_board(AppServices& app, const Corkboard& board) {
    try {
        fs::path path = corkboard_path(app);
        write_file_atomic(path, to_pretty(to_json(board)), with_extension(path, "json.tmp"));
        return nullptr;
    } catch (const Error&) {
        return std::current_exception();
    }
}

// Tells the page, then the caller.
[[noreturn]] void report_unsaved(AppServices& app, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        emit_save_failed(app, "corkboard.json", e.what());
        throw;
    }
}

}  // namespace

Corkboard update_corkboard(AppServices& app, const std::function<void(Corkboard&)>& change) {
    auto& state = app.state<CorkboardState>();
    std::lock_guard turn(state.save_turn);
    auto lock = state.board.lock();
    lock->adblock = adblock_enabled(app);
    change(*lock);
    return *lock;
}

Corkboard commit_corkboard(AppServices& app, const std::function<void(Corkboard&)>& change, UnsavedBoard unsaved) {
    auto& state = app.state<CorkboardState>();
    Corkboard next;
    std::exception_ptr failure;
    {
        // Held from the copy to the switch: a change made meanwhile would be lost under it.
        std::lock_guard turn(state.save_turn);
        next = copy_corkboard(app);
        change(next);
        failure = write_board(app, next);
        if (!failure || unsaved == UnsavedBoard::kept) {
            set_adblock_enabled(app, next.adblock);
            *state.board.lock() = next;
        }
    }
    if (failure) report_unsaved(app, failure);
    return next;
}

void save_corkboard(AppServices& app, const Corkboard& board) {
    auto& state = app.state<CorkboardState>();
    std::exception_ptr failure;
    {
        std::lock_guard turn(state.save_turn);
        Corkboard newest = board;
        try {
            newest = copy_corkboard(app);
        } catch (const Error&) {
            // A poisoned board lock: the caller's copy is the best record of the board there is.
        }
        failure = write_board(app, newest);
    }
    if (failure) report_unsaved(app, failure);
}

namespace {

// Moves the file out of the way of the next save, which would put the default board over it.
void move_board_aside(const fs::path& path, const std::string& reason) {
    log::error(log::columns, "corkboard.json is unreadable ({}); moving it to corkboard.json.broken", reason);
    fs::path first = with_extension(path, "json.broken");
    fs::path kept;
    try {
        kept = set_aside(path, first);
    } catch (const Error& moved) {
        // Going on would let the next save put an empty board over the user's file.
        throw Error(fmt::format("cannot move the unreadable {} aside: {}", path.string(), moved.what()));
    }
    if (kept != first)
        log::warn(log::columns, "an earlier copy keeps the name {}; this one is {}", first.filename().string(),
                  kept.filename().string());
}

}  // namespace

void load_corkboard(AppServices& app) {
    fs::path path = corkboard_path(app);
    Corkboard board;
    bool migrated = false;
    std::optional<std::string> text;
    try {
        text = read_file_if_exists(path, limits::corkboard_file);
    } catch (const FileError& e) {
        // Not a regular file, or far larger than any board: set aside unread, like a damaged one.
        if (!e.refused()) throw;
        move_board_aside(path, e.what());
    }
    if (text) {
        if (!is_valid_utf8(*text)) throw Error(fmt::format("{} is not valid UTF-8", path.string()));
        try {
            board = read_corkboard(
                *text,
                [](const std::string& entry, const std::string& reason) {
                    log::warn(log::columns, "dropping unreadable column {}: {}", entry, reason);
                },
                [](const std::string& entry, const std::string& id) {
                    log::warn(log::columns, "dropping column {}: an earlier column has the id `{}`", entry, id);
                });
            migrated = migrate_corkboard(board);
        } catch (const JsonReadError& e) {
            move_board_aside(path, e.what());
            board = Corkboard{};
        }
    }

    auto& state = app.state<CorkboardState>();
    set_adblock_enabled(app, board.adblock);
    bool adblock = board.adblock;
    {
        auto lock = state.board.lock();
        *lock = std::move(board);
    }
    if (migrated) {
        try {
            save_corkboard(app, copy_corkboard(app));
        } catch (const Error& e) {
            log::warn(log::columns, "could not write migrated corkboard.json: {}", e.what());
        }
    }

    if (!adblock) restore_column_webviews(app);
    else when_adblock_ready(app, [](AppServices& a) { restore_column_webviews(a); });
}

}  // namespace tessaline
