/*
 * Drives the update check commands through an UpdateRig, which pairs a test app with a loopback
 * HTTPS server that serves the release manifest. Each test asserts the status JSON a call returns,
 * the events sent to the page, the log lines and the requests the server saw. Table-driven tests
 * arrange the server, options or state for each case before calling check_update. Later tests
 * cover a busy subsystem, unusable or absent release settings and a skip remembered across
 * start-up. The last two run updater_loop with its sleep replaced, so its timing can be recorded
 * and the loop stopped without real waits.
 */
#include <gtest/gtest.h>

#include <functional>

#include "unit/fakes/failing_curl.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/update_rig.hpp"
#include "update/update_check.hpp"
#include "update/update_state.hpp"

namespace tessaline {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Opening sentence of every message for a check that failed in transport. The network rows match
// only this prefix, because the text after it comes from the HTTP client and is checked further
// down only for its shape.
constexpr const char* unreachable_lead = "Could not reach GitHub to check for updates. ";

// Every outcome of a check asked for by the user: what the page is told, and what is offered.
TEST(UpdateCheck, Outcomes) {
    // One row per outcome. serve arranges the rig's server or options; phase and version are what
    // the status must hold; skipped is the expected flag. When endpoint is set it replaces the
    // rig's manifest address, and skip is written into the state's skipped version before the
    // check.
    struct Case {
        const char* name;
        std::function<void(UpdateRig&)> serve;
        std::string phase;
        Json version;
        std::string message;  // a prefix for the network rows, whose end is the client's text
        bool skipped = false;
        std::optional<std::string> endpoint = std::nullopt;
        std::optional<std::string> skip = std::nullopt;
    } cases[] = {
        {"newer", [](UpdateRig& r) { r.publish("new build", "1.0.2"); }, "available", "1.0.2", ""},
        {"newer, written with a v", [](UpdateRig& r) { r.publish("new build", "v1.1.0"); }, "available", "1.1.0", ""},
        {"same", [](UpdateRig& r) { r.publish("same build", "1.0.1"); }, "upToDate", nullptr, ""},
        {"older", [](UpdateRig& r) { r.publish("old build", "1.0.0"); }, "upToDate", nullptr, ""},
        {"a pre-release of the running version", [](UpdateRig& r) { r.publish("pre", "1.0.1-rc.1"); }, "upToDate",
         nullptr, ""},
        {"skipped", [](UpdateRig& r) { r.publish("new build", "1.0.2"); }, "available", "1.0.2", "", true,
         std::nullopt, "1.0.2"},
        {"another version skipped", [](UpdateRig& r) { r.publish("new build", "1.0.3"); }, "available", "1.0.3", "",
         false, std::nullopt, "1.0.2"},
        {"no entry for this platform",
         [](UpdateRig& r) {
             // A manifest whose only platform entry is keyed to another platform than the test's,
             // so the check finds no build it could offer.
             ReleaseManifest m;
             m.platform_key = "windows-x86_64";
             r.publish_manifest(m);
         },
         "error", nullptr, "This release has no build for your platform. Download it by hand if one appears later."},
        {"no manifest (404)", [](UpdateRig&) {}, "error", nullptr,
         "No release manifest was found: the latest release has no latest.json yet."},
        {"bad JSON", [](UpdateRig& r) { r.server.set("/latest.json", {200, "{\"version\": \"1.0.2\","}); }, "error",
         nullptr, "No release manifest was found: the latest release has no latest.json yet."},
        {"no version",
         [](UpdateRig& r) { r.server.set("/latest.json", {200, R"({"platforms":{}})"}); }, "error", nullptr,
         "No release manifest was found: the latest release has no latest.json yet."},
        {"a version that is not one", [](UpdateRig& r) { r.server.set("/latest.json", {200, R"({"version":"next"})"}); },
         "error", nullptr, "No release manifest was found: the latest release has no latest.json yet."},
        {"unreachable", [](UpdateRig&) {}, "error", nullptr, unreachable_lead, false, "https://127.0.0.1:1/latest.json"},
        {"time-out",
         [](UpdateRig& r) {
             // The server waits ten seconds before answering while the manifest timeout is cut to
             // one second, so the request ends with the client's timeout text after the lead.
             HttpResponse slow{200, "{}"};
             slow.delay = 10s;
             r.server.set("/latest.json", slow);
             r.t->state<UpdateState>().options.component.manifest_timeout = 1s;
         },
         "error", nullptr, std::string(unreachable_lead) + "Timeout: "},
        {"a redirect to http",
         [](UpdateRig& r) { r.server.set("/latest.json", {302, "", true, {{"Location", "http://127.0.0.1:1/latest.json"}}}); },
         "error", nullptr,
         std::string(unreachable_lead) + "Refused a redirect to a non-https address: http://127.0.0.1:1/"},
    };
    // Each case gets a fresh rig, so no offer, skip, event or request from an earlier row carries
    // over into the next.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r(c.endpoint);
        c.serve(r);
        // The skipped version lives in the locked state data. Setting it before the check lets the
        // "skipped" row expect true for the same version, and the next row expect false for a
        // different one.
        if (c.skip) r.t->state<UpdateState>().data.lock()->skipped = c.skip;
        LogCapture log;
        // A fixed clock makes checkedAt predictable: the status must echo this exact value.
        r.t->set_clock([] { return uint64_t{1'800'000'000'123}; });
        Json status = r.call("check_update");
        EXPECT_EQ(status.at("phase"), c.phase);
        EXPECT_EQ(status.at("version"), c.version);
        EXPECT_TRUE(status.at("message").get<std::string>().starts_with(c.message)) << status.at("message");
        // Network rows: only the lead is fixed, so the client's detail after it is tested for its
        // shape as a sentence: a capital first letter, a closing full stop and no backquotes.
        if (c.message.starts_with("Could not reach")) {
            // The client's text follows as a sentence of its own, not as raw text.
            std::string detail = status.at("message").get<std::string>().substr(std::string(unreachable_lead).size());
            EXPECT_TRUE(detail[0] >= 'A' && detail[0] <= 'Z') << detail;
            EXPECT_TRUE(detail.ends_with(".")) << detail;
            EXPECT_EQ(detail.find('`'), std::string::npos) << detail;
        } else {
            // Rows with an empty expected message need an empty status message too, because the
            // prefix test above passes for any text when the prefix is empty.
            EXPECT_EQ(status.at("message"), c.message);
        }
        EXPECT_EQ(status.at("skipped"), c.skipped);
        EXPECT_EQ(status.at("checkedAt"), 1'800'000'000'123);
        EXPECT_EQ(status.at("manual"), true);
        // A check resets download progress: downloaded is zero and total is null in every outcome.
        EXPECT_EQ(status.at("downloaded"), 0);
        EXPECT_EQ(status.at("total"), nullptr);
        // An offer is kept in the state exactly when the phase is available; install_update reads
        // this offer later.
        EXPECT_EQ(r.t->state<UpdateState>().data.lock()->offered.has_value(), c.phase == "available");

        // One event as the check begins, one with its outcome.
        auto events = r.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].at("phase"), "checking");
        EXPECT_EQ(events[0].at("manual"), true);
        // The outcome event carries the same JSON as the command's own answer.
        EXPECT_EQ(events[1], status);
        auto lines = log.take();
        // What is logged depends on the phase. Any error gives one warning. An available version
        // gives one info line naming the offered and running versions. Up to date gives nothing.
        if (c.phase == "error") {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("WARN tessaline_lib::update] update check failed: ")) << lines[0];
        } else if (c.phase == "available") {
            EXPECT_EQ(lines, std::vector<std::string>{"INFO tessaline_lib::update] update available: " +
                                                      c.version.get<std::string>() + " (running 1.0.1)"});
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // Every request the server saw, whatever the outcome, carries the program name and running
        // version as its user agent.
        for (auto& request : r.server.requests()) EXPECT_EQ(request.user_agent, "Tessaline/1.0.1");
    }
}

// Notes and pub_date are passed through from the manifest as they are when they are strings. Notes
// of white space only become null, and so do non-string values, null and absent fields. A date
// string is not checked: the "not a date" text comes back unchanged.
TEST(UpdateCheck, NotesAndDateAsTheManifestGivesThem) {
    struct Case {
        const char* name;
        Json notes;
        Json pub_date;
        Json expect_notes;
        Json expect_date;
    } cases[] = {
        {"both", "  Faster columns.\n", "2027-01-02T03:04:05Z", "  Faster columns.\n", "2027-01-02T03:04:05Z"},
        {"white space only", " \n\t ", "not a date, kept as it is", nullptr, "not a date, kept as it is"},
        {"absent", Json(Json::value_t::discarded), Json(Json::value_t::discarded), nullptr, nullptr},
        {"not strings", 42, 20270102, nullptr, nullptr},
        {"null", nullptr, nullptr, nullptr, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r;
        ReleaseManifest m;
        // The "absent" row passes a discarded Json for both fields, unlike the explicit null of
        // the last row.
        m.notes = c.notes;
        m.pub_date = c.pub_date;
        m.url = r.artefact_url();
        // The signature covers a placeholder payload; only check_update is called here, so nothing
        // is downloaded or verified.
        m.signature = release_signature("x", "1.0.2");
        r.publish_manifest(m);
        Json status = r.call("check_update");
        EXPECT_EQ(status.at("phase"), "available");
        EXPECT_EQ(status.at("notes"), c.expect_notes);
        EXPECT_EQ(status.at("date"), c.expect_date);
    }
}

// Whatever goes wrong in a check ends it with the error status: a check left "checking" would
// answer every later one busy for the life of the program.
TEST(UpdateCheck, AnyFailureEndsTheCheckAndTheNextOneRuns) {
    UpdateRig r;
    r.publish("new build", "1.0.2");
    LogCapture log;
    // Arranged so that creating the check's HTTP client fails once. The user then reads a sentence
    // with a capital and a full stop, while the log keeps the lower-case text.
    fail_next_curl_handles(1);
    Json failed = r.call("check_update");
    EXPECT_EQ(failed.at("phase"), "error");
    EXPECT_EQ(failed.at("message"), "Cannot create an HTTP client.");
    EXPECT_EQ(log.take(), std::vector<std::string>{
                              "WARN tessaline_lib::update] update check failed: cannot create an HTTP client"});
    // The failure is also the last event sent, so the page does not stay in the checking phase.
    EXPECT_EQ(r.events().back(), failed);
    // Only one failure was arranged, so this second check reaches the server and offers the
    // release. This shows the first check left no busy state behind.
    Json next = r.call("check_update");
    EXPECT_EQ(next.at("phase"), "available");
    EXPECT_EQ(next.at("version"), "1.0.2");
}

// A check keeps what the page already knows while it runs, and the next outcome replaces it.
TEST(UpdateCheck, TheOfferFollowsTheLastCheck) {
    UpdateRig r;
    r.publish("new build", "1.0.2");
    EXPECT_EQ(r.call("check_update").at("version"), "1.0.2");
    r.server.remove("/latest.json");
    // Events 0 and 1 belong to the first check, so index 2 below is the second check's "checking"
    // event.
    Json failed = r.call("check_update");
    EXPECT_EQ(r.events()[2].at("version"), "1.0.2");  // "checking" still shows the last release
    EXPECT_EQ(failed.at("phase"), "error");
    EXPECT_EQ(failed.at("version"), nullptr);
    // The failed check clears the stored offer. install_update then has nothing to act on and
    // answers with the current error status unchanged.
    EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->offered);
    EXPECT_EQ(r.call("install_update"), failed);  // nothing is offered any more
}

// Either busy state, a phase of checking or the installing flag, makes check_update answer with
// the status as it stands. It sends no event and asks for no manifest.
TEST(UpdateCheck, ABusySubsystemAnswersTheStatusAsItIs) {
    for (const char* busy : {"checking", "installing"}) {
        SCOPED_TRACE(busy);
        UpdateRig r;
        r.publish("new build", "1.0.2");
        {
            // The locked data handle is released at the end of this block, before the status is
            // read back below.
            auto data = r.t->state<UpdateState>().data.lock();
            UpdateStatus s = default_update_status(r.t.app());
            if (std::string(busy) == "checking") s.phase = UpdatePhase::checking;
            else data->installing = true;
            data->status = s;
        }
        // The expected answer is built from the state just written, not from a fresh check.
        Json before = update_status_json(current_update_status(r.t.app()));
        EXPECT_EQ(r.call("check_update"), before);
        EXPECT_TRUE(r.events().empty());
        EXPECT_EQ(r.server.count("/latest.json"), 0u);
    }
}

// A release address and key that are there but unusable are a fault of the build, and say so.
TEST(UpdateCheck, UnusableReleaseSettingsMakeNoRequest) {
    // Each edit spoils one setting in a config otherwise built for the working server: the
    // manifest address loses its https, or the public key is replaced by text that is no key.
    struct Case {
        const char* name;
        std::function<void(Config&, const std::string&)> edit;
        std::string message;
    } cases[] = {
        {"a plain http address",
         [](Config& c, const std::string& url) { c.updater.endpoints = {"http://" + url.substr(8)}; },
         "The release manifest address is not https: http://"},
        {"a key that is not one", [](Config& c, const std::string&) { c.updater.pubkey = "bm90IGEga2V5"; },
         "The release public key is not usable: Invalid encoding in minisign data."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare server and a TestApp built from the edited config are used instead of a rig, so
        // that the settings are wrong from the start.
        LoopbackHttpServer server(TestCertificates::shared());
        std::string url = server.base_url() + "latest.json";
        Config config = UpdateRig::config_for(url, release_key().pubkey_setting());
        c.edit(config, url);
        TestApp t(config);
        Json status = parse_json(t.call("check_update").json_text);
        EXPECT_EQ(status.at("phase"), "error");
        EXPECT_TRUE(status.at("message").get<std::string>().starts_with(c.message)) << status.at("message");
        EXPECT_TRUE(status.at("message").get<std::string>().ends_with(".")) << status.at("message");
        // Both faults are caught before any request is made, so the server saw nothing.
        EXPECT_EQ(server.requests().size(), 0u);
    }
}

// A build without a release address or key has nothing to update from: from the start its
// status says that updates are off, a check asks no server and says the same, and nothing is
// logged, neither at the start nor later.
TEST(UpdatesOff, QuietFromTheStartWithoutReleaseSettings) {
    // The one message every case here must show: before start-up, after it, and in answer to check
    // and install requests.
    const std::string off = "This build has no release address or release key built in, so it does not update itself.";
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
    } cases[] = {
        {"none built in", [](Config& c) { c.updater = {}; }},
        {"no key", [](Config& c) { c.updater.pubkey.clear(); }},
        {"no address", [](Config& c) { c.updater.endpoints = {""}; }},
        {"no address in the list", [](Config& c) { c.updater.endpoints.clear(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(TestCertificates::shared());
        server.set("/latest.json", {200, "{}"});
        Config config = UpdateRig::config_for(server.base_url() + "latest.json", release_key().pubkey_setting());
        c.edit(config);
        TestApp t(config);
        UpdateState& state = t->state<UpdateState>();
        // With a zero first delay, an updater thread that had been started would check at once, so
        // the running() assertion below would not pass by chance.
        state.options.first_delay = 0ms;
        LogCapture log;

        Json before = parse_json(t.call("get_update").json_text);  // before start-up: the default status
        EXPECT_EQ(before.at("phase"), "disabled");
        EXPECT_EQ(before.at("message"), off);
        EXPECT_EQ(before.at("manual"), false);
        // Start-up must neither start the updater thread nor change the default status.
        init_update_state(t.app());
        EXPECT_FALSE(state.updater.running()) << "no checks to run";
        EXPECT_EQ(parse_json(t.call("get_update").json_text), before);

        // What the page asks when the version button is clicked: the same, now as asked for.
        Json asked = parse_json(t.call("check_update").json_text);
        // The answer differs from the default status only in manual being true.
        Json expected = before;
        expected["manual"] = true;
        EXPECT_EQ(asked, expected);
        auto events = t.web_views.events_named(update_event);
        ASSERT_EQ(events.size(), 1u) << "no \"checking\" first: nothing is checked";
        EXPECT_EQ(parse_json(events[0].payload), asked);
        // A second check gives the same answer; since nothing changed, the line after it finds no
        // second event.
        EXPECT_EQ(parse_json(t.call("check_update").json_text), asked);
        EXPECT_EQ(t.web_views.events_named(update_event).size(), 1u);  // nothing changed, nothing sent
        EXPECT_EQ(parse_json(t.call("install_update").json_text), asked);

        // The automatic check, were it run, finds the same.
        state.options.sleep = [n = 0](const std::stop_token&, std::chrono::milliseconds) mutable { return n++ < 2; };
        updater_loop(t.app(), std::stop_token{});
        EXPECT_EQ(parse_json(t.call("get_update").json_text).at("phase"), "disabled");

        // Neither path asked the server anything or wrote a log line.
        EXPECT_EQ(server.requests().size(), 0u);
        EXPECT_TRUE(log.take().empty());
    }
}

// A skip written to update.json in the app's folder before start-up is read by init_update_state,
// so a check for that same version reports skipped.
TEST(UpdateCheck, ASkipRemembersAcrossARestart) {
    UpdateRig r;
    r.publish("new build", "1.0.2");
    write_test_file(r.t.dir() / "update.json", "{\n  \"skipped\": \"1.0.2\"\n}");
    init_update_state(r.t.app());
    Json status = r.call("check_update");
    EXPECT_EQ(status.at("phase"), "available");
    EXPECT_EQ(status.at("skipped"), true);
}

// The loop: 20 seconds, a check, then 6 hours after each check ends, until the thread stops.
TEST(UpdaterLoop, ChecksAfterTwentySecondsThenEverySixHours) {
    UpdateRig r;  // latest.json is missing: every check fails
    std::vector<std::string> steps;
    std::stop_source stop;
    UpdateOptions& o = r.t->state<UpdateState>().options;
    // The steps below are recorded in milliseconds, so these delays show up as 20000 and 21600000.
    o.first_delay = 20s;
    o.period = 21'600s;
    // The stub records each wait with the number of manifest requests made so far, and returns
    // steps.size() < 4. Calls one to three return true and the loop goes on; the fourth returns
    // false and ends it. So three checks run between the four sleeps.
    o.sleep = [&](const std::stop_token&, std::chrono::milliseconds d) {
        steps.push_back("sleep " + std::to_string(d.count()) + " after " +
                        std::to_string(r.server.count("/latest.json")) + " checks");
        return steps.size() < 4;
    };
    updater_loop(r.t.app(), stop.get_token());
    EXPECT_EQ(steps, (std::vector<std::string>{"sleep 20000 after 0 checks", "sleep 21600000 after 1 checks",
                                               "sleep 21600000 after 2 checks", "sleep 21600000 after 3 checks"}));
    // The last automatic check failed, so the stored status is that error, marked as not asked
    // for.
    Json status = r.call("get_update");
    EXPECT_EQ(status.at("phase"), "error");
    EXPECT_EQ(status.at("manual"), false);  // the automatic check
}

// In both cases stop_and_join must return well within five seconds. A 24-hour first delay catches
// the thread in its wait. A manifest response that never completes catches it in a request.
TEST(UpdaterLoop, TheThreadStopsInTheMiddleOfItsWaitOrOfARequest) {
    for (bool during_request : {false, true}) {
        SCOPED_TRACE(during_request ? "during a request" : "during the wait");
        UpdateRig r;
        HttpResponse never{200, "{}"};
        // With stall_after at 0 the manifest response never completes, so the request stays open
        // until the thread is stopped.
        never.stall_after = 0;
        r.server.set("/latest.json", never);
        UpdateState& state = r.t->state<UpdateState>();
        state.options.first_delay = during_request ? 0ms : 24h;
        init_update_state(r.t.app());
        if (during_request) {
            // Polls up to 200 times, 10 ms apart, about two seconds in all, until the request
            // arrives, so the stop lands while it is open.
            for (int i = 0; i < 200 && r.server.count("/latest.json") == 0; ++i) std::this_thread::sleep_for(10ms);
            ASSERT_EQ(r.server.count("/latest.json"), 1u);
        }
        auto start = std::chrono::steady_clock::now();
        state.updater.stop_and_join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

}  // namespace
}  // namespace tessaline
