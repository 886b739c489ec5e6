/*
 * Checks that a rules bundle published on a loopback server is fetched, signed with a throwaway
 * key, cached under the data folder, and used from that cache on the next start. RulesServer
 * publishes the bundle when it is constructed. Program starts the test build with the server's
 * address and key in its environment, and stops it when it is destroyed. The first test reads the
 * program's log lines. The second test asks for a refresh through the shell bridge of an
 * in-process harness, then builds a fresh App over the same folder.
 */
#include <gtest/gtest.h>


#include <chrono>
#include <thread>

#include "gui/gui_harness.hpp"
#include "gui/program_process.hpp"
#include "lib/files.hpp"
#include "rules/rules_cache.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/minisign_tool.hpp"
#include "unit/fakes/rules_fixture.hpp"
#include "unit/fakes/temp_dir.hpp"
#include "unit/fakes/wait_until.hpp"

// A rules server on loopback with a throwaway key, and the program pointed at it through its
// two environment variables.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

struct RulesServer {
    // The manifest is built from files, which are declared before it and so are constructed first.
    // Publishing happens in the body, once the server and key exist.
    RulesServer() : files(fixture_bundle_files("program")), manifest(fixture_manifest(newer_version, files)) {
        publish_bundle(server, key, manifest, files);
    }
    LoopbackHttpServer server;
    MinisignKey key;
    Files files;
    std::string manifest;
};

// The program as users start it (the test build, so that its first rules refresh comes at once
// rather than 20 s after the start), its standard error going to a file.
class Program {
public:
    // A first delay of 0 makes the first rules refresh start at once, not 20 s after the start.
    Program(const fs::path& data, const fs::path& log, const RulesServer& rules) : m_log(log) {
        m_pid = spawn_program({"XDG_DATA_HOME=" + data.string(), "TESSALINE_RULES_URL=" + rules.server.base_url(),
                               "TESSALINE_RULES_PUBKEY=" + rules.key.pubkey_setting()},
                              log, TESSALINE_TEST_BUILD_BINARY, {"--rules-first-delay-ms", "0"});
    }
    // Stops and reaps the program even when an assertion leaves the test early, so no program
    // outlives its test.
    ~Program() { stop_program(m_pid); }
    bool started() const { return m_pid > 0; }
    // Answers an empty string while the program has not yet created its log.
    std::string log() const { return read_file_if_exists(m_log).value_or(""); }
    // Polls the log every 100 ms until the text appears or the timeout passes.
    bool logged(const std::string& text, std::chrono::milliseconds timeout) {
        return wait_until([&] { return log().find(text) != std::string::npos; }, timeout, 100ms);
    }

private:
    fs::path m_log;
    pid_t m_pid = -1;
};

// The first program lives in its own scope, so it is stopped before the second one starts over the
// same data folder.
TEST(RulesRefreshProgram, TheRulesThreadFetchesAndTheNextStartUsesTheCache) {
    RulesServer rules;
    TempDir dir;
    const fs::path cache = dir.path() / "data" / "com.hadrow.tessaline" / "rules";
    {
        Program first(dir.path() / "data", dir.path() / "first.log", rules);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(first.logged("rules: switched to bundle 202700000000 (fixture 202700000000)", 60s)) << first.log();
        EXPECT_NE(first.log().find("rules: using built-in bundle 202610291748"), std::string::npos);
        EXPECT_EQ(read_file_if_exists(cache / "manifest.json").value_or(""), rules.manifest);
        // This holds for every request the server saw; with no requests it passes trivially.
        for (auto& request : rules.server.requests()) EXPECT_EQ(request.user_agent, "Tessaline/1.0.1");
    }
    Program second(dir.path() / "data", dir.path() / "second.log", rules);
    ASSERT_TRUE(second.logged("rules: using cached bundle 202700000000 (built-in 202610291748)", 30s)) << second.log();
}

// The harness runs the program's code in this process, so the settings go into this process's
// environment and are removed at the end.
TEST(RulesRefreshProgram, RefreshRulesThroughTheShellBridgeThenTheNextStartUsesTheCache) {
    RulesServer rules;
    ::setenv("TESSALINE_RULES_URL", rules.server.base_url().c_str(), 1);
    ::setenv("TESSALINE_RULES_PUBKEY", rules.key.pubkey_setting().c_str(), 1);
    // Declared outside the harness scope so that it stays set after the harness is gone.
    fs::path data;
    {
        GuiHarness harness;
        data = harness.data_dir();
        harness.open_shell();
        ASSERT_TRUE(harness.wait_for_js("shell", "typeof window.tessaline === 'object'"));
        // The listener is registered before refresh_rules is invoked so that the event cannot be
        // missed. The trailing 0 makes eval return "0" instead of a promise.
        std::string started = harness.eval("shell",
                     "window.__events = []; tessaline.listen('corkboard://rules', p => window.__events.push(p));"
                     "window.__answer = null; tessaline.invoke('refresh_rules')"
                     ".then(v => window.__answer = v, e => window.__answer = 'ERR ' + e); 0");
        ASSERT_EQ(started, "0");
        // Waits for both the answer and exactly one rules event.
        ASSERT_TRUE(harness.wait_for_js("shell", "window.__answer !== null && window.__events.length === 1", 60s))
            << harness.eval("shell", "JSON.stringify([window.__answer, window.__events])");
        EXPECT_EQ(harness.eval("shell", "window.__answer.version"), "202700000000");
        // source comes back as JSON, so the string value keeps its quotes.
        EXPECT_EQ(harness.eval("shell", "window.__answer.source"), "\"remote\"");
        EXPECT_EQ(harness.eval("shell", "'error' in window.__answer"), "false");
        EXPECT_EQ(harness.eval("shell", "window.__events[0].version"), "202700000000");
        EXPECT_EQ(rules_file(*current_rules(harness.app()), "injections/common.js"), rules.files.at("injections/common.js"));
        EXPECT_EQ(read_file_if_exists(data / "rules" / "manifest.json").value_or(""), rules.manifest);

        // The next start over the same folder takes the cached bundle.
        App next(Config::built_in(), Paths::at(data), harness.desktop().services());
        init_rules(next);
        EXPECT_EQ(current_rules(next)->version, newer_version);
        EXPECT_TRUE(current_rules(next)->remote);
    }
    ::unsetenv("TESSALINE_RULES_URL");
    ::unsetenv("TESSALINE_RULES_PUBKEY");
}

}  // namespace
}  // namespace tessaline::testing
