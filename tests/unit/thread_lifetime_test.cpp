#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "adblock/adblock.hpp"
#include "platform/command_registry.hpp"
#include "rules/rules_bundle.hpp"
#include "rules/rules_refresh.hpp"
#include "unit/fakes/process_threads.hpp"
#include "unit/fakes/rules_rig.hpp"
#include "unit/fakes/wait_until.hpp"

// Whatever an App's threads are doing when it goes away, its destruction stops them and joins
// them in bounded time, before the states they use go: the threads of a test end with its App.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// Long enough that a thread that does not stop on request shows as a failure, not as luck.
constexpr auto bound = 5s;


struct Rig {
    QueuedMainThread queued;  // for the cases whose main thread must not run jobs by itself
    RulesRig r;
    App& app() { return r.t.app(); }
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::string> answer = std::make_shared<std::string>();
};

// The manifest of the rules server answers only after a minute.
void hold_the_manifest(Rig& rig) { rig.r.server.set("/manifest.json", {200, "{}", true, {}, 60s}); }

bool manifest_asked(Rig& rig) { return rig.r.server.count("/manifest.json") == 1; }

TEST(ThreadLifetime, DestroyingTheAppStopsAndJoinsWhatItsThreadsAreDoing) {
    struct Case {
        std::string name;
        std::function<void(Rig&)> start;
        std::function<bool(Rig&)> under_way;  // the work has reached the point where it waits
        std::vector<std::string> threads;     // none of these may be left afterwards
        std::function<void(Rig&)> check = nullptr;
    };
    std::vector<Case> cases = {
        {"the first conversion of the built-in lists",
         [](Rig& rig) { when_adblock_ready(rig.app(), [](AppServices&) {}); },
         [](Rig& rig) { return rig.app().state<AdblockState>().converters.size() == 1; },
         {"adblock-convert"}},
        {"a conversion that would never end by itself",
         [](Rig& rig) {
             rig.app().state<AdblockState>().data.lock()->converter = [flag = rig.flag](const RulesSnapshot& s,
                                                                                      std::stop_token stop) {
                 FilterConversion out = Failure{"stopped"};
                 flag->store(true);
                 while (!stop.stop_requested()) out = convert_filter_lists(s, stop);
                 return out;
             };
             when_adblock_ready(rig.app(), [](AppServices&) {});
         },
         [](Rig& rig) { return rig.flag->load(); },
         {"adblock-convert"},
         [](Rig& rig) {
             // Cut off: no outcome was recorded or sent after the compiling status.
             auto events = rig.r.t.web_views.events_named("corkboard://adblock");
             ASSERT_EQ(events.size(), 1u);
             EXPECT_NE(events[0].payload.find(R"("state":"compiling")"), std::string::npos);
         }},
        {"the rules loop in its first sleep",
         [](Rig& rig) { start_rules_updater(rig.app()); },
         [](Rig&) { return threads_named("tessaline-rules") == 1; },
         {"tessaline-rules"}},
        {"the rules loop held by a slow server",
         [](Rig& rig) {
             hold_the_manifest(rig);
             rig.app().state<RulesState>().schedule.first_delay = 0s;
             start_rules_updater(rig.app());
         },
         manifest_asked,
         {"tessaline-rules"},
         [](Rig& rig) { EXPECT_TRUE(rig.r.t.web_views.events_named("corkboard://rules").empty()); }},
        {"refresh_rules held by a slow server",
         [](Rig& rig) {
             hold_the_manifest(rig);
             CommandRequest request;
             request.name = "refresh_rules";
             request.webview_label = "shell";
             ASSERT_TRUE(dispatch_command(rig.app(), std::move(request),
                                          [answer = rig.answer](CommandReply reply) { *answer = reply.error; }));
         },
         manifest_asked,
         {"tessaline-task", "tessaline-block"},
         [](Rig& rig) { EXPECT_TRUE(rig.r.t.web_views.events_named("corkboard://rules").empty()); }},
        {"a task waiting for the main thread",
         [](Rig& rig) {
             rig.app().services().main_thread = &rig.queued;
             rig.app().command_pool().post([&app = rig.app(), flag = rig.flag, answer = rig.answer] {
                 flag->store(true);
                 try {
                     app.main_thread().call([] { return 0; });
                     *answer = "answered";
                 } catch (const Error& e) {
                     *answer = e.what();
                 }
             });
         },
         [](Rig& rig) { return rig.flag->load(); },
         {"tessaline-task"},
         [](Rig& rig) { EXPECT_EQ(*rig.answer, "main thread unavailable: the event loop has ended"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.start(rig);
        ASSERT_TRUE(wait_until([&] { return c.under_way(rig); }, 20s));
        auto began = std::chrono::steady_clock::now();
        rig.r.t.end_app();
        EXPECT_LT(std::chrono::steady_clock::now() - began, bound);
        // A joined thread leaves the kernel's list a moment after its join returns.
        for (auto& name : c.threads) EXPECT_TRUE(wait_until([&] { return threads_named(name) == 0; }, 1s)) << name;
        if (c.check) c.check(rig);
    }
}

}  // namespace
}  // namespace tessaline::testing
