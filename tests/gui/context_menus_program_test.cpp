#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/column_program.hpp"
#include "gui/gui_harness.hpp"
#include "gui/link_pages.hpp"

// The open items of a column's context menu in the real program, picked as a user picks them:
// a right click on a link or an image of the page, then the keyboard in the menu.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The page's rows, 50 pixels apart from its top.
enum Row {
    outside_a,
    outside_b,
    network_page,
    network_window,
    forwarding,
    forwarding_here,
    outside_image,
    network_image
};

// The menu's items from its top: a link's and an image's open items come first.
enum Item { open_link = 1, open_link_in_new_window = 2, open_image_in_new_window = 1 };

std::string row_point(int index, Row row) { return page_point(index, 20 + 50 * row); }

// A picture that, shown as a page, tells the site how wide its view is.
std::string picture(const std::string& name) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
<rect width="40" height="40" fill="#36c"/><script>fetch('/seen/{}-' + innerWidth)</script></svg>)",
                       name);
}

class ContextMenusProgram : public ColumnProgram {
protected:
    void SetUp() override {
        ColumnProgram::SetUp();
        const char* row = "style='display:block;height:40px;margin-bottom:10px'";
        const char* image_row = "style='display:block;width:100%;height:40px;margin-bottom:10px'";
        const std::string page = fmt::format(
            R"(<!doctype html><body style='margin:0;height:100vh'><div style='position:fixed;top:0;width:100%'>
<a href='{0}/direct-a' {1}>outside a</a>
<a href='{0}/direct-b' {1}>outside b</a>
<a href='/next/opened' {1}>network page</a>
<a href='/next/windowed' {1}>network page, new window</a>
<a href='/t/blank' {1}>forwarding</a>
<a href='/t/here' {1}>forwarding here</a>
<img src='{0}/pictures/outside.svg' {2}>
<img src='/pictures/network.svg' {2}>
</div>{3}</body>)",
            out, row, image_row, reporter);
        for (const char* path : {"/timeline/c1", "/timeline/c2", "/next/opened", "/next/windowed"})
            m_site->page(path, page);
        m_site->page("/t/blank", forwarding_page(out + "/article-1"));
        m_site->page("/t/here", forwarding_page(out + "/article-2"));
        for (const char* path : {"/direct-a", "/direct-b", "/article-1", "/article-2"})
            m_site->page(path, "<!doctype html><h1>outside</h1>");
        m_site->resource("/pictures/outside.svg", picture("outside"), "image/svg+xml");
        m_site->resource("/pictures/network.svg", picture("network"), "image/svg+xml");
    }

    // A right click on the row of column `index`, then the menu's `item` picked with the keys.
    void pick(int index, Row row, Item item) {
        std::string keys;
        for (int i = 0; i < item; ++i) keys += " Down";
        xdotool("mousemove " + row_point(index, row) + " click 3 sleep 0.5 key" + keys + " sleep 0.2 key Return");
    }
};

// An item on an address outside the network opens it once in the browser, and the column stays on
// the very page the user was reading, having never asked for it; through the network's forwarding
// page too. The items on the network's own pages show them as the same click on a link would: in
// the column, for "Open Link" at once, for a new window once its page is known to stay.
TEST_F(ContextMenusProgram, EachOpenItemActsAsTheUsersClickOnItsAddress) {
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1", "/timeline/c2"}));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c2"));
    const std::vector<std::string> first = reports("c1", "shown");
    ASSERT_EQ(first.size(), 1u);

    struct Case {
        std::string what;
        Row row;
        Item item;
        std::string opens;  // in the browser
    } outside[] = {
        {"Open Link on a link out", outside_a, open_link, out + "/direct-a"},
        {"Open Link in New Window on a link out", outside_b, open_link_in_new_window, out + "/direct-b"},
        {"Open Link in New Window on a forwarding link", forwarding, open_link_in_new_window, out + "/article-1"},
        {"Open Image in New Window on an outside image", outside_image, open_image_in_new_window,
         out + "/pictures/outside.svg"},
    };
    std::vector<std::string> expected;
    for (const Case& c : outside) {
        SCOPED_TRACE(c.what);
        pick(0, c.row, c.item);
        expected.push_back(c.opens);
        EXPECT_TRUE(wait_until([&] { return browser->launches().size() >= expected.size(); }, 30s))
            << "nothing opened; log:\n"
            << program_log();
        EXPECT_EQ(browser->launches(), expected);
    }
    for (const char* path : {"/direct-a", "/direct-b", "/article-1"}) EXPECT_EQ(requests_for(path), 0u) << path;
    EXPECT_EQ(requests_for("/seen/outside-418"), 0u);
    EXPECT_EQ(reports("c1", "shown"), first) << "the column left its page";

    // The second column: "Open Link" on a forwarding link loads it there, as the click would, and
    // the column comes back from it; then the network's pages, one after another, each with the
    // same rows.
    pick(1, forwarding_here, open_link);
    expected.push_back(out + "/article-2");
    EXPECT_TRUE(wait_until([&] { return browser->launches().size() >= expected.size(); }, 30s)) << program_log();
    EXPECT_TRUE(wait_until([&] { return reports("c2", "shown").size() >= 2; }, 30s))
        << "the column stayed on the forwarding page; log:\n"
        << program_log();
    pick(1, network_page, open_link);
    EXPECT_TRUE(wait_until([&] { return !reports("opened", "shown").empty(); }, 30s)) << program_log();
    pick(1, network_window, open_link_in_new_window);
    EXPECT_TRUE(wait_until([&] { return !reports("windowed", "shown").empty(); }, 30s)) << program_log();
    EXPECT_EQ(reports("windowed", "shown").size(), 1u) << "the page shows once, in the column";
    pick(1, network_image, open_image_in_new_window);
    EXPECT_TRUE(wait_until([&] { return requests_for("/seen/network-418") > 0; }, 30s))
        << "the picture is not the column's page; log:\n"
        << program_log();
    pump_for(1s);
    EXPECT_EQ(browser->launches(), expected) << "a network's page went to the browser";
}

}  // namespace
}  // namespace tessaline::testing
