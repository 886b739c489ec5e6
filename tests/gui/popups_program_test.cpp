#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/column_program.hpp"
#include "gui/program_process.hpp"

// Windows that a network's page opens, in the real program: a "Sign in with Google" popup that
// posts the login to the column's page and closes itself, as the sign-in services' popups do, on
// a sign-in site of its own (another origin the network's list allows); a popup the user closes;
// a share button's outside page; and windows a page opens with no click.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The column page's buttons, 50 pixels apart from its top.
enum Row { sign_in_row, stays_row, share_row, two_windows_row, close_it_row };

std::string row_point(Row row) { return page_point(0, 20 + 50 * row); }

class PopupsProgram : public ColumnProgram {
protected:
    void SetUp() override {
        ColumnProgram::SetUp();
        sign_in = std::make_unique<LoopbackSite>(LoopbackSite::SameCertificate{*m_site});
        const std::string opener = m_site->origin();
        // Google's answer: the login goes to the opener, then the popup closes itself.
        sign_in->page("/o/oauth2/v2/auth",
                      fmt::format(R"(<!doctype html><title>Sign in - Google Accounts</title><body>signing in<script>
fetch('/seen/scripts-' + typeof window.__tessaline);
setTimeout(() => {{ window.opener.postMessage({{token: 'tok123'}}, '{0}'); window.close(); }}, 500);
</script>)",
                                  opener));
        // A sign-in page that waits for the user, and talks with its opener both ways.
        sign_in->page("/stays", fmt::format(R"(<!doctype html><title>Stays open</title><body>waiting<script>
addEventListener('message', (e) => {{ if (e.origin === '{0}') fetch('/seen/got-' + e.data); }});
window.opener.postMessage('ready', '{0}');
</script>)",
                                            opener));
        for (const char* path : {"/first", "/second", "/unasked"})
            sign_in->page(path, "<!doctype html><title>Another window</title>");
        m_site->resource("/login", "ok", "text/plain",
                         {{"Set-Cookie", "session=tok123; Max-Age=604800; Path=/; Secure; SameSite=Lax"}});
        const std::string google = sign_in->origin() + "/o/oauth2/v2/auth?client_id=1&response_type=code";
        m_site->page("/timeline/c1", "<!doctype html><body style='margin:0;height:100vh'>" + std::string(reporter) +
                                         fmt::format(R"(<div style='position:fixed;top:0;width:100%'>
<button id='google' style='display:block;width:100%;height:40px;margin-bottom:10px'>Sign in with Google</button>
<button id='stays' style='display:block;width:100%;height:40px;margin-bottom:10px'>Sign in, slowly</button>
<button id='share' style='display:block;width:100%;height:40px;margin-bottom:10px'>Share</button>
<button id='two' style='display:block;width:100%;height:40px;margin-bottom:10px'>Two windows</button>
<button id='close' style='display:block;width:100%;height:40px;margin-bottom:10px'>Close the window</button>
</div><script>
report('cookie-' + (document.cookie.includes('session=tok123') ? 'yes' : 'no'));
const windows = {{}};
const open = (name, address, features) => {{
  const w = window.open(address, name, features);
  report((w ? 'opened-' : 'refused-') + name);
  if (!w) return;
  windows[name] = w;
  const watch = setInterval(() => {{ if (w.closed) {{ clearInterval(watch); report('closed-' + name); }} }}, 100);
}};
google.onclick = () => open('google', '{0}', 'width=480,height=560');
stays.onclick = () => open('stays', '{1}/stays', 'width=400,height=300');
share.onclick = () => open('share', '{2}/share?u=1', 'width=600,height=400');
two.onclick = () => {{ open('first', '{1}/first', 'width=300,height=300'); open('second', '{1}/second', 'width=300,height=300'); }};
document.getElementById('close').onclick = () => windows.stays.close();
addEventListener('message', (e) => {{
  if (e.origin !== '{1}') return;
  if (e.data === 'ready') return windows.stays.postMessage('hello', '{1}');
  fetch('/login?token=' + e.data.token).then(() => report('signed-in'));
}});
</script></body>)",
                                                     google, sign_in->origin(), out));
        // A page that tries to open windows with no click.
        m_site->page("/timeline/c2", "<!doctype html><body>" + std::string(reporter) +
                                         fmt::format(R"(<script>
setTimeout(() => report(window.open('{0}/unasked', 'unasked', 'width=300,height=300') ? 'opened' : 'refused'), 300);
</script>)",
                                                     sign_in->origin()));
    }

    void TearDown() override {
        ColumnProgram::TearDown();
        sign_in.reset();
    }

    // The program's window titled `title`, or "" while there is none.
    std::string window_titled(const std::string& title) {
        std::string id = run_output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }

    size_t sign_in_requests(const std::string& path) {
        size_t n = 0;
        for (auto& r : sign_in->requests()) n += r.path == path;
        return n;
    }

    void click(Row row) { xdotool("mousemove " + row_point(row) + " click 1"); }

    bool reported(const std::string& what, size_t count = 1) {
        return wait_until([&] { return reports("c1", what).size() >= count; }, 30s);
    }

    std::unique_ptr<LoopbackSite> sign_in;
};

// The sign-in flow as the networks' "Sign in with Google" runs it: the popup opens at the size its
// page asked for, over the program's window, with the column's profile and user agent and none
// of its scripts; its login reaches the column's page, which signs in; it closes itself; and the
// login is there after a restart.
TEST_F(PopupsProgram, ASignInPopupSignsTheColumnInAndTheLoginLasts) {
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1"}));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
    ASSERT_TRUE(reported("cookie-no"));
    click(sign_in_row);
    ASSERT_TRUE(reported("opened-google")) << program_log();
    std::string popup;
    ASSERT_TRUE(wait_until([&] { return !(popup = window_titled("Sign in - Google Accounts")).empty(); }, 30s))
        << program_log();
    WindowFacts shown = window_facts(popup, window_id(true));
    EXPECT_EQ(shown.width, 480);
    EXPECT_EQ(shown.height, 560);
    EXPECT_TRUE(shown.transient_for_main);
    Screen().save(m_artifacts / "popups-sign-in.png");

    EXPECT_TRUE(reported("signed-in")) << program_log();
    EXPECT_TRUE(reported("closed-google")) << program_log();
    EXPECT_TRUE(wait_until([&] { return window_titled("Sign in - Google Accounts").empty(); }, 30s));
    // None of the column's scripts ran in the popup, and it spoke with the column's user agent.
    EXPECT_EQ(sign_in_requests("/seen/scripts-undefined"), 1u) << [&] {
        std::string seen;
        for (auto& r : sign_in->requests()) seen += r.path + "\n";
        return seen;
    }();
    std::string column_agent, popup_agent;
    for (auto& r : m_site->requests())
        if (r.path == "/timeline/c1") column_agent = r.user_agent;
    for (auto& r : sign_in->requests())
        if (r.path == "/o/oauth2/v2/auth") popup_agent = r.user_agent;
    EXPECT_FALSE(column_agent.empty());
    EXPECT_EQ(popup_agent, column_agent);
    EXPECT_TRUE(browser->launches().empty());

    stop();
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1"}));
    EXPECT_TRUE(reported("cookie-yes")) << "the login did not last; log:\n" << program_log();
}

// A popup that waits: it talks with its opener both ways, the user closes it as any window, and
// the column's page sees it closed; opened again, the column's page closes it itself.
TEST_F(PopupsProgram, APopupTalksWithItsOpenerAndClosesAsAnyWindow) {
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1"}));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
    click(stays_row);
    std::string popup;
    ASSERT_TRUE(wait_until([&] { return !(popup = window_titled("Stays open")).empty(); }, 30s)) << program_log();
    EXPECT_TRUE(wait_until([&] { return sign_in_requests("/seen/got-hello") == 1; }, 30s)) << program_log();
    ASSERT_TRUE(close_window(popup));
    EXPECT_TRUE(reported("closed-stays")) << program_log();
    EXPECT_TRUE(wait_until([&] { return window_titled("Stays open").empty(); }, 30s));

    click(stays_row);
    ASSERT_TRUE(wait_until([&] { return !window_titled("Stays open").empty(); }, 30s)) << program_log();
    click(close_it_row);
    EXPECT_TRUE(reported("closed-stays", 2)) << program_log();
    EXPECT_TRUE(wait_until([&] { return window_titled("Stays open").empty(); }, 30s));
    EXPECT_TRUE(browser->launches().empty());
}

// What no click asked for, or the click asked for already, opens nothing and requests nothing; an
// outside page from a click opens once in the browser, and no window of the program's.
TEST_F(PopupsProgram, APageOpensOnlyOneWindowPerClickAndOutsidePagesInTheBrowser) {
    ASSERT_NO_FATAL_FAILURE(start_on({"/timeline/c1", "/timeline/c2"}));
    ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
    EXPECT_TRUE(wait_until([&] { return reports("c2", "refused").size() == 1; }, 30s)) << program_log();
    EXPECT_EQ(sign_in_requests("/unasked"), 0u);

    click(two_windows_row);
    ASSERT_TRUE(reported("opened-first")) << program_log();
    EXPECT_TRUE(reported("refused-second")) << program_log();
    EXPECT_TRUE(wait_until([&] { return !window_titled("Another window").empty(); }, 30s)) << program_log();
    EXPECT_EQ(sign_in_requests("/second"), 0u);
    EXPECT_TRUE(logged("refused a window for " + sign_in->origin() + "/second: this click opened one already"));

    click(share_row);
    EXPECT_TRUE(reported("refused-share")) << program_log();
    EXPECT_TRUE(wait_until([&] { return browser->launches().size() == 1; }, 30s)) << program_log();
    EXPECT_EQ(browser->launches(), std::vector<std::string>{out + "/share?u=1"});
    EXPECT_EQ(requests_for("/share"), 0u);
    EXPECT_TRUE(window_titled("Share").empty());
    EXPECT_TRUE(reports("c2", "opened").empty());
}

}  // namespace
}  // namespace tessaline::testing
