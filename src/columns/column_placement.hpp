#pragma once
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace tessaline {

class AppServices;

// One column's box on the shell page, in its CSS pixels.
struct ColumnBounds {
    std::string id;
    double x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
};
struct ShellViewport {
    double height = 0;  // the page's inner height
};
ColumnBounds read_column_bounds(const Json& value);
ShellViewport read_shell_viewport(const Json& value);

// Moves, sizes and shows (or hides) each listed column's web view, all in one job on the main
// thread. Throws Error on the first failure; entries before it stay placed.
void set_column_bounds(AppServices& app, const std::vector<ColumnBounds>& bounds, const ShellViewport& viewport);
// Shows or hides every column web view and keeps them hidden until shown again. Throws Error.
void set_columns_visible(AppServices& app, bool visible);

}  // namespace tessaline
