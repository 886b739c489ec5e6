#include <gtest/gtest.h>

#include <chrono>

#include "gui/gui_harness.hpp"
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

}  // namespace
}  // namespace tessaline::testing
