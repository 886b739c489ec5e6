#pragma once
#include <optional>
#include <string>
#include <vector>

#include "columns/corkboard_state.hpp"
#include "lib/json.hpp"

namespace tessaline {

class AppServices;

// The argument of `add_column`.
struct NewColumn {
    Platform platform = Platform::x;
    std::optional<UserAgentMode> user_agent;  // absent: the network's default
};
NewColumn read_new_column(const Json& value);

inline constexpr uint32_t min_column_width = 280;
inline constexpr uint32_t max_column_width = 900;

// The board commands. Each commits its change (`commit_corkboard`): a change whose save failed
// is not made, but for the width, which the page keeps. Throw Error.
ColumnConfig add_column(AppServices& app, const NewColumn& request);
void remove_column(AppServices& app, const std::string& id);
void reorder_columns(AppServices& app, const std::vector<std::string>& ids);
void set_column_width(AppServices& app, uint32_t width);

}  // namespace tessaline
