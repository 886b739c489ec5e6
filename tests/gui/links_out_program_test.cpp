#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gui/link_pages.hpp"
#include "gui/shell_program.hpp"
#include "gui/user_session.hpp"
#include "lib/files.hpp"

// Links out of a timeline and downloads in the real program: a user's X columns on an https
// loopback site, clicked with the real pointer, and the desktop's own launcher opening links out
// in a stand-in default browser that writes down what it was given.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr int column_width = 420;

// The timeline's rows, 50 pixels apart from its top (link_bar), and a point of the page below
// them that is no link.
enum Row { new_window_link, same_window_link, download_link };
constexpr int plain_y = 400;

// The screen's point `y` pixels down the page of column `index` (from 0), in its middle.
std::string page_point(int index, int y) {
    return std::to_string(column_left + 1 + index * (column_width + 8) + column_width / 2) + " " +
           std::to_string(viewport_top + y);
}

std::string row_point(int index, Row row) { return page_point(index, 20 + 50 * row); }

// A page tells the site what happens to it as a request for /r/COLUMN/MARK/WHAT: COLUMN the last
// part of its address, MARK drawn anew for each document, WHAT "shown" (pageshow),
// "visible-WIDTHxHEIGHT" (in sight, that large), or "pressed-link" or "pressed-plain" (a button
// went down on a link or elsewhere).
constexpr const char* reporter = R"(<script>
const column = location.pathname.split('/').pop();
const mark = String(Math.random()).slice(2);
const report = (what) => fetch(`/r/${column}/${mark}/${what}`);
const sighted = () => { if (document.visibilityState === 'visible') report('visible-' + innerWidth + 'x' + innerHeight); };
addEventListener('pageshow', () => { report('shown'); sighted(); });
document.addEventListener('visibilitychange', sighted);
addEventListener('resize', sighted);
addEventListener('mousedown', (e) => report(e.target.closest('a') ? 'pressed-link' : 'pressed-plain'));
</script>)";

class LinksOutProgram : public ShellProgram {
protected:
    void SetUp() override {
        ShellProgram::SetUp();
        ASSERT_TRUE(in_own_session()) << "run through tests/support/with-display: the test sets the default browser";
        // The program's XDG_DATA_HOME, where its launcher looks for applications.
        browser = std::make_unique<StandInBrowser>(m_dir / "data");
        out = m_site->other_origin();
        m_site->page("/t/blank", forwarding_page(out + "/article-1"));
        m_site->page("/t/same", forwarding_page(out + "/article-2"));
        m_site->resource("/files/notes.txt", "notes of the page", "text/plain");
        // In the order of `Row`.
        links = {{"new window", "/t/blank", true, out + "/article-1"},
                 {"same window", "/t/same", false, out + "/article-2"},
                 {"download", "/files/notes.txt", false, "", true}};
    }

    // Serves the timeline at /timeline/COLUMN for each column, with `script` besides.
    void timeline(const std::vector<std::string>& columns, const std::string& script = "") {
        for (const auto& column : columns)
            m_site->page("/timeline/" + column, "<!doctype html><body style='margin:0;height:100vh'>" +
                                                    link_bar(links) + reporter + script + "</body>");
    }

    // Starts the program on one X column per address (a path of the site), c1, c2 and so on from
    // the left.
    void start_on(const std::vector<std::string>& paths) { start_on_x_columns(paths, column_width); }

    // Waits until the column's timeline is in sight at its place: inside the column's borders,
    // from under its header to the foot of the window. The board's first layout has no tab row
    // yet and stands its views higher, where a click would miss what it aims at.
    void wait_in_sight(const std::string& column) {
        std::string geometry = run_output("xdotool getwindowgeometry --shell " + window_id(true));
        size_t at = geometry.find("HEIGHT=");
        ASSERT_NE(at, std::string::npos) << geometry;
        // Under the viewport: the column's border and the board's padding.
        const int height = std::stoi(geometry.substr(at + 7)) - viewport_top - 1 - 8;
        const std::string size = "visible-" + std::to_string(column_width - 2) + "x" + std::to_string(height);
        ASSERT_TRUE(wait_until([&] { return !reports(column, size).empty(); }, 60s))
            << column << " never came in sight; log:\n"
            << program_log();
    }

    // The marks of the reports `what` of the column's pages, in the order they came.
    std::vector<std::string> reports(const std::string& column, const std::string& what) {
        std::vector<std::string> marks;
        const std::string head = "/r/" + column + "/";
        for (const auto& r : m_site->requests()) {
            if (!r.path.starts_with(head)) continue;
            std::string rest = r.path.substr(head.size());
            size_t slash = rest.find('/');
            if (slash != std::string::npos && rest.substr(slash + 1) == what) marks.push_back(rest.substr(0, slash));
        }
        return marks;
    }

    size_t requests_for(const std::string& path) {
        auto seen = m_site->requests();
        return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [&](auto& r) { return r.path == path; }));
    }

    // The page in column `index` takes a click on a point that is no link, and answers it: the
    // mark of the document that answered.
    std::string answer_to_a_click(int index) {
        std::string column = "c" + std::to_string(index + 1);
        size_t before = reports(column, "pressed-plain").size();
        xdotool("mousemove " + page_point(index, plain_y) + " click 1");
        if (!wait_until([&] { return reports(column, "pressed-plain").size() > before; }, 20s)) return "";
        return reports(column, "pressed-plain").back();
    }

    bool logged(const std::string& part) {
        return wait_until([&] { return program_log().find(part) != std::string::npos; }, 30s);
    }

    std::unique_ptr<StandInBrowser> browser;
    std::string out;
    std::vector<Link> links;
};

// A click on a link out of a timeline, through the network's forwarding page that goes on by
// script: its address opens once in the browser, and the column ends on the timeline. A link to
// a new window leaves the very document the user was reading in the column; one in the column's
// own window comes back to the timeline after the forward.
TEST_F(LinksOutProgram, ALinkOutOpensOnceAndTheColumnEndsOnItsTimeline) {
    struct Case {
        std::string what;
        Row row;
        std::string forwarding;
        bool same_document;
    } cases[] = {
        {"a new-window link", new_window_link, "/t/blank", true},
        {"a same-window link", same_window_link, "/t/same", false},
    };
    // A column each: a column opens at most one address a second.
    timeline({"c1", "c2"});
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1", "/timeline/c2"}));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c2"));
    std::vector<std::string> expected;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string column = "c" + std::to_string(i + 1);
        const std::vector<std::string> first = reports(column, "shown");
        ASSERT_EQ(first.size(), 1u);

        xdotool("mousemove " + row_point(i, c.row) + " click 1");
        expected.push_back(links[c.row].opens);
        EXPECT_TRUE(wait_until([&] { return browser->launches().size() >= expected.size(); }, 30s))
            << "nothing opened; log:\n"
            << program_log();
        if (!c.same_document) {
            EXPECT_TRUE(wait_until([&] { return reports(column, "shown").size() > 1; }, 30s))
                << "the column did not come back to its timeline; log:\n"
                << program_log();
        }

        // The page in the column that answers is the timeline's, no forwarding page.
        const std::vector<std::string> shown = reports(column, "shown");
        const std::string answered = answer_to_a_click(i);
        EXPECT_FALSE(answered.empty()) << "the column's timeline took no click";
        EXPECT_EQ(answered, shown.back());
        EXPECT_EQ(reports(column, "shown"), shown);
        if (c.same_document) {
            EXPECT_EQ(shown, first) << "the timeline was loaded again";
        } else {
            EXPECT_EQ(shown.size(), 2u);
        }
        EXPECT_EQ(requests_for(c.forwarding), 1u);
        EXPECT_EQ(browser->launches(), expected);
    }
}

// A page that goes on to forwarding pages by its timer, no click leading there, in its own window
// and in new ones, opens nothing. A click in another column, seen in the browser after the
// refusal, shows that the browser was there to open it.
TEST_F(LinksOutProgram, AForwardThatNoClickLedToOpensNothing) {
    serve_forwards_by_itself(*m_site, out);
    timeline({"c2"});
    ASSERT_NO_FATAL_FAILURE(start_on({"/by-itself", "/timeline/c2"}));
    ASSERT_TRUE(logged("refused navigation to " + out + "/unasked: no user action led to it")) << program_log();
    EXPECT_TRUE(browser->launches().empty());
    // The new windows it asked for were never even loaded.
    EXPECT_EQ(requests_for("/t/unasked-window"), 0u);
    EXPECT_EQ(requests_for("/t/unasked-link"), 0u);

    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c2"));
    xdotool("mousemove " + row_point(1, new_window_link) + " click 1");
    EXPECT_TRUE(wait_until([&] { return !browser->launches().empty(); }, 30s)) << program_log();
    EXPECT_EQ(browser->launches(), std::vector<std::string>{out + "/article-1"});
}

// A user's click on a download link and a download the page's script starts on its own: the
// program refuses each, no file comes into the user's folders or the program's, and the page in
// the column goes on, the same document, taking clicks.
TEST_F(LinksOutProgram, ADownloadInAColumnWritesNoFileAndThePageGoesOn) {
    // The script's download waits for the site's cue: the test gives it once it has the files.
    timeline({"c1"}, R"(<script>
let cued = false;
const cue = setInterval(() => fetch('/cue').then((r) => {
  if (!r.ok || cued) return;
  cued = true;
  clearInterval(cue);
  const a = document.createElement('a');
  a.download = 'made.txt';
  a.href = URL.createObjectURL(new Blob(['made by the page'], { type: 'text/plain' }));
  document.body.append(a);
  a.click();
}), 100);
</script>)");
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1"}));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
    const std::vector<std::string> shown = reports("c1", "shown");
    ASSERT_EQ(shown.size(), 1u);
    struct Case {
        std::string what;
        std::function<void()> start;
        std::string refused;
    } cases[] = {
        {"the user clicks a download link", [&] { xdotool("mousemove " + row_point(0, download_link) + " click 1"); },
         m_site->origin() + "/files/notes.txt"},
        {"the page's script saves a file it made", [&] { m_site->page("/cue", "now"); },
         "blob:" + m_site->origin() + "/"},
    };
    const std::vector<fs::path> program_data = {m_dir / "data"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = files_of_the_user(program_data);
        c.start();
        EXPECT_TRUE(logged("refused a download of " + c.refused)) << "no refusal logged:\n" << program_log();
        EXPECT_EQ(answer_to_a_click(0), shown.front()) << "the page did not go on";
        EXPECT_EQ(reports("c1", "shown"), shown);
        EXPECT_EQ(new_files(before, program_data), std::vector<std::string>{});
    }
    EXPECT_TRUE(browser->launches().empty());
}

}  // namespace
}  // namespace tessaline::testing
