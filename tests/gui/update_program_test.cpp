#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/gui_harness.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/minisign_tool.hpp"
#include "unit/fakes/release_fixture.hpp"
#include "unit/fakes/test_certificates.hpp"
#include "update/update_state.hpp"

// Self-update on the real engine: a release server on loopback https with a test authority, a
// throwaway release key, and a copy of the program as the file to replace.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The program file with a marker after it: still the same program, and a different file.
std::string next_build(const std::string& program) { return program + "\n-- tessaline 1.0.2 --\n"; }

TEST(UpdateThroughTheBridge, TheShellPageChecksAndInstallsARelease) {
    LoopbackHttpServer server(TestCertificates::shared());
    const std::string program = read_file(TESSALINE_TEST_BUILD_BINARY);
    publish_release(server, next_build(program));
    Config config = Config::built_in();
    config.updater.endpoints = {server.base_url() + "latest.json"};
    config.updater.pubkey = release_key().pubkey_setting();
    GuiHarness harness(config);
    const fs::path target = harness.data_dir() / "bin" / "tessaline";
    fs::create_directories(target.parent_path());
    write_test_file(target, program);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    int relaunches = 0;
    UpdateOptions& options = harness.app().state<UpdateState>().options;
    options.component.root_certificates = TestCertificates::shared().authority_pem();
    options.executable = target;
    options.relaunch = [&](const fs::path& executable) {
        EXPECT_EQ(executable, target);
        ++relaunches;
    };

    harness.open_shell();
    ASSERT_TRUE(harness.wait_for_js("shell", "typeof window.tessaline === 'object'"));
    ASSERT_EQ(harness.eval("shell",
                           "window.__phases = []; tessaline.listen('corkboard://update', s => window.__phases.push(s.phase));"
                           "window.__answers = [];"
                           "tessaline.invoke('get_update').then(s => { window.__answers.push(s);"
                           "  return tessaline.invoke('check_update'); }).then(s => { window.__answers.push(s);"
                           "  return tessaline.invoke('install_update'); }).then(s => window.__answers.push(s),"
                           "  e => window.__answers.push('ERR ' + e)); 0"),
              "0");
    ASSERT_TRUE(harness.wait_for_js("shell", "window.__answers.length === 3", 60s))
        << harness.eval("shell", "JSON.stringify([window.__answers, window.__phases])");
    EXPECT_EQ(harness.eval("shell", "window.__answers[0].phase"), "\"idle\"");
    EXPECT_EQ(harness.eval("shell", "window.__answers[1].phase"), "\"available\"");
    EXPECT_EQ(harness.eval("shell", "window.__answers[1].version"), "\"1.0.2\"");
    EXPECT_EQ(harness.eval("shell", "window.__answers[2].message"), "\"Relaunching\u2026\"");
    // Progress comes at most every 150 ms: one report or more, as the download takes its time.
    EXPECT_TRUE(harness.wait_for_js(
        "shell", "/^checking,available,downloading(,downloading)+,installing,installing$/.test(window.__phases.join())"))
        << harness.eval("shell", "JSON.stringify(window.__phases)");
    EXPECT_EQ(read_file(target), next_build(program));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(relaunches, 1);
}

// The banner's install button: the accent-coloured one at the banner's right end, under the
// 44-pixel top bar. Its centre, once it shows.
std::optional<std::pair<int, int>> install_button() {
    constexpr Rgb accent{0x4f, 0x8c, 0xff};
    Screen s;
    if (!s.ok()) return std::nullopt;
    int left = 1440, right = -1, top = 200, bottom = -1;
    for (int y = 46; y < 200; ++y)
        for (int x = 900; x < 1440; ++x)
            if (near(s.at(x, y), accent, 6)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // A button, not a stray pixel of a glyph.
    if (right - left < 40 || bottom - top < 12) return std::nullopt;
    return std::pair{(left + right) / 2, (top + bottom) / 2};
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The program as users meet an update: the first automatic check (brought forward from 20 s
// after the start to 1 s) finds a newer release, the banner offers it, a click installs it over
// the program's own file, and the process starts again from the new file.
class UpdateProgram : public ShellProgram {};

constexpr const char* first_check_ms = "1000";

TEST_F(UpdateProgram, OffersTheUpdateInstallsItOnAClickAndStartsAgainFromTheNewFile) {
    LoopbackHttpServer server(TestCertificates::shared());
    const std::string program = read_file(TESSALINE_TEST_BUILD_BINARY);
    const std::string build = next_build(program);
    publish_release(server, build);
    const fs::path target = m_dir / "bin" / "tessaline";
    fs::create_directories(target.parent_path());
    write_file(target, program);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);

    start(target, {"--updater-endpoint", server.base_url() + "latest.json", "--updater-pubkey",
                   release_key().pubkey_setting(), "--updater-roots", TestCertificates::shared().authority_file().string(),
                   "--releases-url", "https://releases.example/tessaline/latest", "--updater-first-delay-ms",
                   first_check_ms});
    ASSERT_TRUE(wait_until([&] { return program_log().find("update available: 1.0.2 (running 1.0.1)") != std::string::npos; },
                           60s))
        << program_log();
    std::optional<std::pair<int, int>> button;
    bool offered = wait_until([&] { return (button = install_button()).has_value(); }, 20s);
    Screen().save(m_artifacts / "update_banner_offer.png");
    ASSERT_TRUE(offered) << "no install button in the banner; log:\n" << program_log();

    xdotool("mousemove " + std::to_string(button->first) + " " + std::to_string(button->second) + " click 1");
    ASSERT_TRUE(wait_until([&] { return program_log().find("update 1.0.2 installed; relaunching") != std::string::npos; },
                           60s))
        << program_log();
    EXPECT_EQ(read_file(target), build);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                     fs::perms::others_read | fs::perms::others_exec);

    // The same process starts over, now from the new file: a second start-up in its log.
    const std::string proc = "/proc/" + std::to_string(m_pid);
    ASSERT_TRUE(wait_until([&] { return count_of(program_log(), "rules: using built-in bundle") == 2; }, 30s))
        << program_log();
    EXPECT_EQ(fs::read_symlink(proc + "/exe"), target);  // not "(deleted)": the new file itself
    EXPECT_EQ(read_file(proc + "/exe"), build);
    ASSERT_TRUE(wait_until([&] { return !window_id(true).empty() && near(Screen().at(4, 4), column_bg); }, 30s))
        << "the window did not come back; log:\n"
        << program_log();
    Screen().save(m_artifacts / "update_relaunched.png");
}

// A build with a release address and no release key, as users get it: the version button says
// that updates are off, a click on it brings the quiet banner, and neither the start (its
// automatic check, brought forward to 1 s after it) nor the click asks the release server
// anything or writes a line about updates to the log.
TEST_F(UpdateProgram, WithoutAReleaseKeyUpdatesAreOffQuietly) {
    constexpr Rgb error_bg{0x4a, 0x14, 0x14};
    constexpr Rgb offer_bg{0x10, 0x28, 0x4a};
    constexpr Rgb version_border{0x26, 0x2d, 0x35};
    LoopbackHttpServer server(TestCertificates::shared());
    publish_release(server, "a newer build that must not be fetched");
    const auto started = std::chrono::steady_clock::now();
    start(TESSALINE_TEST_BUILD_BINARY,
          {"--updater-endpoint", server.base_url() + "latest.json", "--updater-roots",
           TestCertificates::shared().authority_file().string(), "--releases-url",
           "https://releases.example/tessaline/latest", "--updater-first-delay-ms", first_check_ms});
    // The version button is drawn once the page has its first status.
    ASSERT_TRUE(wait_until([&] { return Screen().count(version_border, 110, 8, 180, 36, 3) > 20; }, 30s))
        << program_log();
    // Banner text where the banner would be: none before the click.
    auto banner_text = [] { return Screen().bright(30, 46, 1000, 90); };
    EXPECT_LT(banner_text(), 20);

    xdotool("mousemove 136 22 click 1");
    xdotool("mousemove 1400 880");
    ASSERT_TRUE(wait_until([&] { return banner_text() > 200; }, 20s))
        << "no banner after the click; log:\n"
        << program_log();
    std::this_thread::sleep_for(500ms);
    Screen shown;
    shown.save(m_artifacts / "update_banner_off.png");
    EXPECT_EQ(shown.count(error_bg, 0, 44, 1440, 140), 0) << "a red banner";
    EXPECT_EQ(shown.count(offer_bg, 0, 44, 1440, 140), 0) << "a banner of an offer";
    EXPECT_GT(shown.count(column_bg, 0, 44, 1440, 90), 1440 * 20) << "not the quiet banner";

    // Past the moment of the first automatic check, with time to spare for a request it made.
    std::this_thread::sleep_until(started + 6s);
    EXPECT_EQ(server.requests().size(), 0u);
    const std::string log = program_log();
    EXPECT_EQ(log.find("tessaline_lib::update"), std::string::npos) << log;
}

}  // namespace
}  // namespace tessaline::testing
