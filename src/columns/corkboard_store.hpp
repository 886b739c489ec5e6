#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "columns/corkboard_state.hpp"
#include "lib/json.hpp"

namespace tessaline {

class AppServices;
namespace fs = std::filesystem;

Json to_json(const ColumnConfig& column);
Json to_json(const Corkboard& board);

// Reads one column entry: keys in any order, unknown keys skipped, a repeated key an error.
// `repeated_key` is a known key the parser saw twice in this entry, if any.
ColumnConfig read_column_config(const Json& value, const std::string* repeated_key = nullptr);

// Reads corkboard.json's text: strict on the record, lenient on the columns. An unreadable
// column is dropped and reported through `dropped` (its compact JSON, the reason). A column whose
// id an earlier one has is left out too, the first kept, and reported through `repeated` (its
// compact JSON, the id): the id names the column's web view, so two columns cannot share it.
using DroppedColumn = std::function<void(const std::string& entry, const std::string& reason)>;
Corkboard read_corkboard(std::string_view text, const DroppedColumn& dropped = {}, const DroppedColumn& repeated = {});

// Brings a board of an older version up to the current one; false when nothing changed.
bool migrate_corkboard(Corkboard& board);

// The app data folder (created when absent) and "corkboard.json". Throws Error.
fs::path corkboard_path(const AppServices& app);

// Writes corkboard.json through corkboard.json.tmp and a rename. Saves take turns; each writes
// the newest board in memory, which already holds the caller's change (`board`, the copy it took
// under the lock), so crossing saves never leave an older board on disk. Throws Error.
void save_corkboard(AppServices& app, const Corkboard& board);

// What becomes of a committed change whose save failed.
enum class UnsavedBoard {
    dropped,  // the board stays as it was: the change never happened
    kept,     // the board keeps it, and the next save that succeeds writes it
};

// Makes `change` to a copy of the board and saves the copy, which becomes the board once it is
// on disk (or, `kept`, also when the save failed). Changes and saves take turns, so no change
// is lost and corkboard.json ends up holding the newest board. The board's `adblock` becomes ad
// blocking's flag with it. Answers the new board. Throws Error: the lock's, `change`'s (nothing
// is saved then) or the save's.
Corkboard commit_corkboard(AppServices& app, const std::function<void(Corkboard&)>& change,
                           UnsavedBoard unsaved = UnsavedBoard::dropped);

// The start-up step: reads the file, migrates it, hands the ad-blocking flag on, replaces the
// board and restores the column web views. Throws Error when start-up must end.
void load_corkboard(AppServices& app);

// Copies the board under its lock. Throws Error when the lock is poisoned.
Corkboard copy_corkboard(AppServices& app);
// Makes `change` to the board in memory only, in the save turn (so that no commit under way puts
// its older copy back over it), and answers a copy. `save_corkboard` writes it later. Throws
// Error.
Corkboard update_corkboard(AppServices& app, const std::function<void(Corkboard&)>& change);

}  // namespace tessaline
