#pragma once
#include <memory>
#include <string>
#include <vector>

#include "gui/shell_program.hpp"
#include "gui/user_session.hpp"

// The real program on X columns of an https loopback site, its pages telling the site what
// happens to them, and the desktop's own launcher opening links out in a stand-in default
// browser that writes down what it was given.

namespace tessaline::testing {

inline constexpr int column_width = 420;

// The screen's point `y` pixels down the page of column `index` (from 0), in its middle.
std::string page_point(int index, int y);

// A page tells the site what happens to it as a request for /r/COLUMN/MARK/WHAT: COLUMN the last
// part of its address, MARK drawn anew for each document, WHAT "shown" (pageshow),
// "visible-WIDTHxHEIGHT" (in sight, that large), or "pressed-link" or "pressed-plain" (a button
// went down on a link or elsewhere). Its `report(what)` tells the site of anything else (letters,
// digits and "-:~" only).
extern const char* const reporter;
// The screen's point `x` pixels from the page's left and `y` down in column `index`.
std::string page_point(int index, int x, int y);
// The middle of the button of column `index`'s header that stands `from_right` buttons from its
// right end: 0 removes the column, 1 reloads it.
std::string header_button(int index, int from_right);

class ColumnProgram : public ShellProgram {
protected:
    void SetUp() override;

    // Starts the program on one X column per address (a path of the site), c1, c2 and so on from
    // the left, with `args` besides.
    void start_on(const std::vector<std::string>& paths, std::vector<std::string> args = {});
    // Waits until the column's page is in sight at its place: inside the column's borders, from
    // under its header to the foot of the window.
    void wait_in_sight(const std::string& column);
    // The marks of the reports `what` of the column's pages, in the order they came.
    std::vector<std::string> reports(const std::string& column, const std::string& what);
    // Waits until the column's page has reported `what`: true once it has, `count` times in all.
    bool reported(const std::string& column, const std::string& what, size_t count = 1);
    size_t requests_for(const std::string& path);
    // Waits for a line of the program's log that holds `part`.
    bool logged(const std::string& part);

    std::unique_ptr<StandInBrowser> browser;
    std::string out;  // the site's other origin: outside the network
};

}  // namespace tessaline::testing
