#pragma once
#include <optional>
#include <string>
#include <vector>

#include "columns/corkboard_state.hpp"
#include "platform/desktop.hpp"
#include "platform/web_views.hpp"

namespace tessaline {

class AppServices;

inline constexpr const char* page_load_event = "corkboard://page-load";

// "col-" + the column's id: the only link between a web view and its column.
std::string column_label(const std::string& id);

// The window `main`, else Error("main window not found").
platform::AppWindow& main_window(AppServices& app);

// Gives a web view the data folder of a profile: "default" keeps the shared one, a plain name
// gets its own folder under "profiles" in the local data folder. Throws Error.
void apply_profile(AppServices& app, platform::WebViewSpec& spec, const std::string& profile);

// Closes the column's link probe and popups, after its view: nothing of theirs loads or opens
// any more. From any thread; the work is queued for the main thread.
void close_column_windows(AppServices& app, const std::string& id);

// The labels of every column web view.
std::vector<std::string> column_webviews(AppServices& app);
// The label of the column's web view, else Error("column `{id}` has no webview").
std::string column_webview(AppServices& app, const std::string& id);

// The addresses a network's columns use (the catalogue's unless tests put others in place).
ColumnSite column_site(AppServices& app, Platform platform);
// The network's own site, from the catalogue.
ColumnSite catalogue_site(Platform platform);

// Builds the column's web view out of sight and answers its label. `reopen` is loaded instead
// of the start address when the column's navigation policy allows it. Throws Error.
std::string build_column_webview(AppServices& app, const ColumnConfig& column,
                                 const std::optional<std::string>& reopen = std::nullopt);

// Closes the column's web view when there is one and builds it again, hidden while the page
// has all columns hidden. Throws Error.
std::string recreate_column_webview(AppServices& app, const ColumnConfig& column,
                                    const std::optional<std::string>& reopen = std::nullopt);

// Start-up: builds a web view for every column of the board that has none, drops the columns
// whose web view cannot be built, and saves the board. Problems are logged.
void restore_column_webviews(AppServices& app);

}  // namespace tessaline
