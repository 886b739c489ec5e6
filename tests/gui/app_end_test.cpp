#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "gui/gui_harness.hpp"

// An App that goes away on the main thread while its tasks wait for that very thread: the wait
// gives up instead of holding the App's destruction for ever.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

TEST(AppEnd, TasksWaitingForTheMainThreadGiveUpWhenTheAppGoesAway) {
    struct Case {
        std::string name;
        std::function<void(AppServices&)> wait;  // on a worker; throws when it gives up
        std::chrono::milliseconds pump;   // the loop turns this long before the App goes
    };
    std::vector<Case> cases = {
        // Nothing turns the loop, so the job stays queued.
        {"a job queued for the main thread", [](AppServices& app) { app.main_thread().call([] { return 0; }); }, 0ms},
        // The loop hands the script to the page, which then takes ten seconds to answer.
        {"a page busy with a script for ten seconds",
         [](AppServices& app) {
             app.web_views().evaluate_json("col-busy",
                                           "(() => { const t = Date.now(); while (Date.now() - t < 10000) {} return 1; })()");
         },
         500ms},
    };
    GuiHarness h;
    h.open_shell();
    platform::WebViewSpec spec;
    spec.label = "col-busy";
    spec.url = "about:blank";
    h.app().web_views().create(spec);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = std::make_unique<App>(Config::built_in(), Paths::at(h.data_dir()), h.desktop().services());
        auto answer = std::make_shared<std::string>();
        auto waiting = std::make_shared<std::atomic<bool>>(false);
        app->command_pool().post([&app = *app, wait = c.wait, answer, waiting] {
            waiting->store(true);
            try {
                wait(app);
                *answer = "answered";
            } catch (const Error& e) {
                *answer = e.what();
            }
        });
        // Waiting without turning the loop, so nothing runs what the task hands to it.
        while (!waiting->load()) std::this_thread::sleep_for(1ms);
        if (c.pump > 0ms) pump_for(c.pump);
        std::this_thread::sleep_for(100ms);
        auto began = std::chrono::steady_clock::now();
        app.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_EQ(*answer, "main thread unavailable: the event loop has ended");
    }
}

}  // namespace
}  // namespace tessaline::testing
