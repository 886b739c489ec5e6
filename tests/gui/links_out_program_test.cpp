#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gui/column_program.hpp"
#include "gui/gui_harness.hpp"
#include "gui/link_pages.hpp"
#include "lib/files.hpp"

// Links out of a timeline and downloads in the real program: a user's X columns on an https
// loopback site, clicked with the real pointer.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The timeline's rows, 50 pixels apart from its top (link_bar), and a point of the page below
// them that is no link.
enum Row { new_window_link, same_window_link, download_link, direct_a, direct_b, ordinary_page, slow_forward };
constexpr int plain_y = 400;

std::string row_point(int index, Row row) { return page_point(index, 20 + 50 * row); }

class LinksOutProgram : public ColumnProgram {
protected:
    void SetUp() override {
        ColumnProgram::SetUp();
        m_site->page("/t/blank", forwarding_page(out + "/article-1"));
        m_site->page("/t/same", forwarding_page(out + "/article-2"));
        m_site->resource("/files/notes.txt", "notes of the page", "text/plain");
        // A network page that sends the column to an ad by script, five seconds after its load.
        m_site->page("/notifications",
                     "<!doctype html><h1>notifications</h1><script>setTimeout(() => { location.href = '" + out +
                         "/ad'; }, 5000)</script>");
        // A forwarding page that answers after the column's hidden try has given up on it.
        m_site->page("/t/slow", forwarding_page(out + "/article-slow"), 12s);
        for (const char* path : {"/direct-a", "/direct-b", "/ad", "/article-slow"})
            m_site->page(path, "<!doctype html><h1>outside</h1>");
        // In the order of `Row`.
        links = {{"new window", "/t/blank", true, out + "/article-1"},
                 {"same window", "/t/same", false, out + "/article-2"},
                 {"download", "/files/notes.txt", false, "", true},
                 {"direct a", out + "/direct-a", false, out + "/direct-a"},
                 {"direct b", out + "/direct-b", false, out + "/direct-b"},
                 {"notifications", "/notifications", false, ""},
                 {"slow", "/t/slow", true, out + "/article-slow"}};
    }

    // Serves the timeline at /timeline/COLUMN for each column, with `script` besides.
    void timeline(const std::vector<std::string>& columns, const std::string& script = "") {
        for (const auto& column : columns)
            m_site->page("/timeline/" + column, "<!doctype html><body style='margin:0;height:100vh'>" +
                                                    link_bar(links) + reporter + script + "</body>");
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
            // Decided in the hidden try, where nothing outside is asked for.
            EXPECT_EQ(requests_for(links[c.row].opens.substr(out.size())), 0u);
        } else {
            EXPECT_EQ(shown.size(), 2u);
        }
        EXPECT_EQ(requests_for(c.forwarding), 1u);
        EXPECT_EQ(browser->launches(), expected);
    }
}

// Each click is an action of its own: two links out clicked less than a second apart both open,
// each once, and neither is ever requested by the column itself; a page of the network that a
// click loaded cannot send the column elsewhere seconds later; a forwarding page that answers
// only after the column's hidden try of it gave up still forwards the click, once, and the column
// ends on the timeline.
TEST_F(LinksOutProgram, EachClickOpensItsOwnLinkOnceAndTheLinkOutIsNeverTheColumns) {
    timeline({"c1", "c2"});
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1", "/timeline/c2"}));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c2"));

    xdotool("mousemove " + row_point(0, direct_a) + " click 1 sleep 0.4 mousemove " + row_point(0, direct_b) +
            " click 1");
    const std::vector<std::string> both = {out + "/direct-a", out + "/direct-b"};
    EXPECT_TRUE(wait_until([&] { return browser->launches().size() >= 2; }, 30s)) << program_log();
    EXPECT_EQ(browser->launches(), both);
    EXPECT_EQ(requests_for("/direct-a"), 0u);
    EXPECT_EQ(requests_for("/direct-b"), 0u);

    xdotool("mousemove " + row_point(1, slow_forward) + " click 1");
    xdotool("mousemove " + row_point(0, ordinary_page) + " click 1");
    EXPECT_TRUE(logged("refused navigation to " + out + "/ad: no user action led to it")) << program_log();
    EXPECT_TRUE(wait_until([&] { return browser->launches().size() >= 3; }, 60s)) << program_log();
    pump_for(2s);
    EXPECT_EQ(browser->launches(),
              (std::vector<std::string>{out + "/direct-a", out + "/direct-b", out + "/article-slow"}));
    EXPECT_EQ(requests_for("/ad"), 1u) << "a page's own navigation shows its frame only at the site's answer";
    EXPECT_EQ(requests_for("/article-slow"), 0u);
    // The slow column is back on its timeline, which takes the user's clicks.
    const std::string answered = answer_to_a_click(1);
    EXPECT_FALSE(answered.empty()) << "the column's timeline took no click";
    EXPECT_EQ(reports("c2", "shown").size(), 1u) << "the timeline was loaded again";
    EXPECT_EQ(answered, reports("c2", "shown").back());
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
