/*
 * Drives install_update through an UpdateRig after a check has offered version 1.0.2. Each test
 * asserts what ends up at the program's path, the folder's contents, how often the relaunch hook
 * ran, the status answer, the events and the log. Cases cover the full success path, signature
 * faults, download and folder faults, and the guards against installing with nothing offered,
 * while busy or as a downgrade. Others cover progress throttling, the wait for a running post
 * before relaunch, a stop mid-download, a relaunch that fails and the open_releases command. Small
 * helpers build a distinct next build and extract phases and folder names for comparison.
 */
#include <gtest/gtest.h>

#include <shared_mutex>

#include "lib/encoding.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/update_rig.hpp"
#include "update/update_check.hpp"
#include "update/executable_install.hpp"
#include "update/update_state.hpp"
#include "update/update_texts.hpp"

namespace tessaline {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Lead of every message about a rejected signature; the component's own reason follows it as a
// sentence.
const std::string not_signed_lead = "The downloaded update is not signed by Tessaline's release key and was discarded. ";

// A build that differs from the installed one: the copied program with a marker after it.
std::string next_build(const UpdateRig& r) { return r.original + "\n-- tessaline 1.0.2 --\n"; }

// Names in a folder, in directory order. The tests compare them with a list of one name, so the
// order never matters there.
std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The phase of each event in order, so an event sequence can be compared in one assertion.
std::vector<std::string> phases(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.at("phase").get<std::string>());
    return out;
}

// Full success: the program file holds the new bytes with the old mode and no temporary file
// remains. The relaunch hook ran once with the program path, and the answer equals the last
// installing event.
TEST(UpdateInstall, ReplacesTheProgramAndRelaunchesIt) {
    UpdateRig r;
    std::string build = next_build(r);
    r.publish(build);
    ASSERT_EQ(r.call("check_update").at("phase"), "available");
    LogCapture log;
    Json answer = r.call("install_update");

    EXPECT_EQ(read_test_file(r.target), build);
    EXPECT_EQ(fs::status(r.target).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);  // the old file's mode
    EXPECT_EQ(folder_entries(r.target.parent_path()), std::vector<std::string>{"tessaline"});  // no temporary file left
    EXPECT_EQ(r.relaunches, 1);
    EXPECT_EQ(r.relaunched, std::vector<fs::path>{r.target});

    EXPECT_EQ(answer.at("phase"), "installing");
    EXPECT_EQ(answer.at("message"), "Relaunching\u2026");
    EXPECT_EQ(answer.at("downloaded"), build.size());
    EXPECT_EQ(answer.at("total"), build.size());
    EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->installing);
    auto events = r.events();
    events.erase(events.begin(), events.begin() + 2);  // the check's
    // After the check's two events come the download start, one progress update, the finished
    // download (already in the installing phase) and the final relaunching status.
    EXPECT_EQ(phases(events), (std::vector<std::string>{"downloading", "downloading", "installing", "installing"}));
    EXPECT_EQ(events.back(), answer);
    EXPECT_EQ(log.take(), std::vector<std::string>{"INFO tessaline_lib::update] update 1.0.2 installed; relaunching"});
    // Requests for the artefact must ask for a binary body in their Accept header.
    for (auto& request : r.server.requests()) {
        if (request.path == "/download/tessaline") {
            EXPECT_NE(request.head.find("\r\nAccept: application/octet-stream"), std::string::npos);
        }
    }
}

// Whatever is wrong with the signature, the program file stays exactly as it was, the offer
// stays, and the user may try again.
TEST(UpdateInstall, SignatureFailuresLeaveTheProgramUntouched) {
    // A second key made here, used to sign with something other than the release key.
    MinisignKey other_key;
    // signature builds the manifest's signature from the build, served gives the bytes the
    // download returns, and reason is the component text expected right after the lead.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& build)> signature;
        std::function<std::string(const std::string& build)> served;  // what the download gives
        std::string reason;
    } cases[] = {
        {"another key", [&](const std::string& b) { return release_signature(b, "1.0.2", other_key); },
         [](const std::string& b) { return b; }, "The signature was created with a different key than the one provided"},
        {"one byte changed", [](const std::string& b) { return release_signature(b, "1.0.2"); },
         [](std::string b) {
             // Flips the lowest bit of the middle byte (index size / 2), so the signed file and
             // the served file differ in one bit.
             b[b.size() / 2] ^= 1;
             return b;
         },
         "The signature verification failed"},
        {"bad base64", [](const std::string&) { return std::string("not base64!"); },
         [](const std::string& b) { return b; }, "Invalid symbol"},
        {"not minisign data", [](const std::string&) { return encode_base64("hello\n"); },
         [](const std::string& b) { return b; }, "Invalid encoding in minisign data"},
        {"an edited trusted comment",
         [](const std::string& b) {
             // The trusted comment is part of the signed text. Changing one letter of
             // "file:tessaline" keeps its 14 characters (5 for "file:" and 9 for the name), yet
             // verification must fail.
             std::string text = release_key().sign(b, false, release_comment("1.0.2"));
             size_t at = text.find("file:tessaline");
             text.replace(at, 14, "file:tessalinf");
             return encode_base64(text);
         },
         [](const std::string& b) { return b; }, "The signature verification failed"},
        {"signed for another version", [](const std::string& b) { return release_signature(b, "1.0.0"); },
         [](const std::string& b) { return b; },
         "The signature does not name version 1.0.2 (trusted comment: version:1.0.0 file:tessaline)."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r;
        std::string build = next_build(r);
        ReleaseManifest m;
        m.url = r.artefact_url();
        m.signature = c.signature(build);
        r.publish_manifest(m);
        r.server.set("/download/tessaline", {200, c.served(build)});
        ASSERT_EQ(r.call("check_update").at("phase"), "available");
        LogCapture log;
        Json answer = r.call("install_update");
        // The program file is the original, byte for byte, and the folder holds nothing else.
        EXPECT_EQ(read_test_file(r.target), r.original);
        EXPECT_EQ(folder_entries(r.target.parent_path()), std::vector<std::string>{"tessaline"});
        EXPECT_EQ(r.relaunches, 0);
        EXPECT_EQ(answer.at("phase"), "error");
        EXPECT_EQ(answer.at("manual"), true);
        EXPECT_EQ(answer.at("version"), "1.0.2");
        std::string message = answer.at("message");
        EXPECT_TRUE(message.starts_with(not_signed_lead + c.reason)) << message;
        EXPECT_TRUE(message.ends_with(".")) << message;
        // The log keeps the component's own text; the user reads it as a sentence.
        auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        const std::string logged = "ERROR tessaline_lib::update] update install failed: ";
        ASSERT_TRUE(lines[0].starts_with(logged)) << lines[0];
        // The message must equal the lead followed by the logged reason passed through
        // as_sentence, which ties the user's text to the log's.
        EXPECT_EQ(not_signed_lead + as_sentence(lines[0].substr(logged.size())), message);
        // The offer survives and the installing flag is clear, so a later check still answers
        // available.
        EXPECT_TRUE(r.t->state<UpdateState>().data.lock()->offered);
        EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->installing);
        EXPECT_EQ(r.call("check_update").at("phase"), "available");  // offered again
    }
}

// Each case breaks one part of the download or the target folder after a successful check. Every
// failure must keep the original program and run no relaunch, and the answer keeps the version.
TEST(UpdateInstall, FailuresOfTheDownloadAndTheFolder) {
    struct Case {
        const char* name;
        // plain is a second server made without certificates. The redirect case points at it, and
        // the test requires that it is never asked.
        std::function<void(UpdateRig&, LoopbackHttpServer& plain)> arrange;
        std::string message;  // a prefix
    } cases[] = {
        {"the artefact is missing (404)", [](UpdateRig& r, LoopbackHttpServer&) { r.server.remove("/download/tessaline"); },
         "The update could not be downloaded from 127.0.0.1. Download request failed with status: 404 Not Found."},
        {"a server error", [](UpdateRig& r, LoopbackHttpServer&) { r.server.set("/download/tessaline", {503, "busy"}); },
         "The update could not be downloaded from 127.0.0.1. Download request failed with status: 503 Service "
         "Unavailable."},
        {"a redirect to http",
         [](UpdateRig& r, LoopbackHttpServer& plain) {
             r.server.set("/download/tessaline", {302, "", true, {{"Location", plain.base_url() + "tessaline"}}});
         },
         "The update could not be downloaded from 127.0.0.1. Refused a redirect to a non-https address: http://"},
        {"a server that is gone",
         [](UpdateRig& r, LoopbackHttpServer&) {
             // Points the stored offer's URL at a port where no server answers, so the connection
             // fails and the message names that host.
             auto data = r.t->state<UpdateState>().data.lock();
             data->offered->url = "https://localhost:1/download/tessaline";
         },
         "The update could not be downloaded from localhost. "},
        {"a stall", [](UpdateRig& r, LoopbackHttpServer&) {
             // The server stops sending after 1000 bytes while the stall timeout is cut to one
             // second, so the download ends in a timeout.
             HttpResponse stalled{200, next_build(r)};
             stalled.stall_after = 1000;
             r.server.set("/download/tessaline", stalled);
             r.t->state<UpdateState>().options.component.stall_timeout = 1s;
         },
         "The update could not be downloaded from 127.0.0.1. Timeout: "},
        {"larger than the cap",
         [](UpdateRig& r, LoopbackHttpServer&) { r.t->state<UpdateState>().options.component.artefact_limit = 1000; },
         "The update is larger than the limit: the response body is larger than request limit: 1000."},
        {"an unwritable folder",
         [](UpdateRig& r, LoopbackHttpServer&) {
             // A kernel folder: no one may create a file there, not even the superuser the tests
             // may run as, for whom a folder without write permission is no obstacle.
             for (auto& e : fs::directory_iterator("/sys/kernel"))
                 if (e.is_regular_file()) {
                     // The first regular file found becomes the executable to replace, so the new
                     // program must be written into that kernel folder.
                     r.t->state<UpdateState>().options.executable = e.path();
                     break;
                 }
         },
         "The folder /sys/kernel cannot be written, so the new version cannot be put in place there: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r;
        LoopbackHttpServer plain;
        // The http server holds a build too, so following the redirect would succeed; the count at
        // the end shows it was never followed.
        plain.set("/tessaline", {200, next_build(r)});
        r.publish(next_build(r));
        ASSERT_EQ(r.call("check_update").at("phase"), "available");
        // Arranged after the check, so changes to the stored offer or the options affect the
        // install alone. The "server that is gone" case needs the offer the check created.
        c.arrange(r, plain);
        Json answer = r.call("install_update");
        EXPECT_EQ(answer.at("phase"), "error");
        EXPECT_EQ(answer.at("manual"), true);
        EXPECT_EQ(answer.at("version"), "1.0.2");  // so the page offers "Try again" and the manual download
        const std::string message = answer.at("message");
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        // A sentence that speaks of the download, not of a check, and names no other host.
        EXPECT_TRUE(message.ends_with(".")) << message;
        // No backquotes, and no mention of a check or of the manifest's host, since the failure is
        // in the download.
        EXPECT_EQ(message.find('`'), std::string::npos) << message;
        EXPECT_EQ(message.find("check"), std::string::npos) << message;
        EXPECT_EQ(message.find("GitHub"), std::string::npos) << message;
        EXPECT_EQ(read_test_file(r.target), r.original);
        EXPECT_EQ(r.relaunches, 0);
        EXPECT_EQ(plain.requests().size(), 0u);
    }
}

// With nothing offered, whether before any check, after an up-to-date one or after a failed one,
// install_update returns the current status, sends no event and downloads nothing.
TEST(UpdateInstall, NothingOfferedNothingDone) {
    for (const char* before : {"no check yet", "up to date", "a failed check"}) {
        SCOPED_TRACE(before);
        UpdateRig r;
        if (std::string(before) == "up to date") r.publish("same", "1.0.1");
        if (std::string(before) != "no check yet") r.call("check_update");
        auto events = r.events().size();
        Json status = update_status_json(current_update_status(r.t.app()));
        EXPECT_EQ(r.call("install_update"), status);
        EXPECT_EQ(r.events().size(), events);
        EXPECT_EQ(r.server.count("/download/tessaline"), 0u);
    }
}

// The installing flag alone blocks a second install: the answer is still the available status,
// with no event and no download.
TEST(UpdateInstall, ASecondInstallationWhileOneRunsChangesNothing) {
    UpdateRig r;
    r.publish(next_build(r));
    r.call("check_update");
    r.t->state<UpdateState>().data.lock()->installing = true;
    auto events = r.events().size();
    EXPECT_EQ(r.call("install_update").at("phase"), "available");
    EXPECT_EQ(r.events().size(), events);
    EXPECT_EQ(r.server.count("/download/tessaline"), 0u);
}

// Whatever a manifest claims, an older or equal version is never put in place.
TEST(UpdateInstall, NeverADowngrade) {
    // Both an older and an equal version are refused, even though each comes with a valid
    // signature for that version.
    for (const char* version : {"1.0.0", "1.0.1"}) {
        SCOPED_TRACE(version);
        UpdateRig r;
        std::string old_build = r.original + "old";
        r.server.set("/download/tessaline", {200, old_build});
        {
            // The offer is written straight into the state, since a check would not offer these
            // versions.
            auto data = r.t->state<UpdateState>().data.lock();
            Release release;
            release.version = semver::Version::parse(version);
            release.running_version = "1.0.1";
            release.url = r.artefact_url();
            release.signature = release_signature(old_build, version);
            data->offered = release;
        }
        Json answer = r.call("install_update");
        EXPECT_EQ(answer.at("phase"), "error");
        EXPECT_EQ(answer.at("message"),
                  std::string(version) + " is not newer than the running 1.0.1; it is not installed.");
        EXPECT_EQ(read_test_file(r.target), r.original);
        EXPECT_EQ(r.relaunches, 0);
    }
}

// due reports the first call, then only once 150 ms have passed since the last reported time. So 0
// reports, 1 and 149 do not, and 150 does. 200 and 299 do not, counted from 150; 300 does. 1000
// reports after the gap and becomes the new base, so 1149 does not and 1150 does.
TEST(UpdateInstall, ProgressThrottle) {
    using T = ProgressThrottle::TimePoint;
    // The throttle starts from this time point; each step's time is an offset from it.
    T start{std::chrono::hours(1)};
    ProgressThrottle throttle(150ms, start);
    struct Step {
        int at_ms;
        bool reported;
    } steps[] = {{0, true}, {1, false}, {149, false}, {150, true}, {200, false}, {299, false}, {300, true},
                 {1000, true}, {1149, false}, {1150, true}};
    for (auto& s : steps) {
        SCOPED_TRACE(s.at_ms);
        EXPECT_EQ(throttle.due(start + std::chrono::milliseconds(s.at_ms)), s.reported);
    }
}

// A download of many chunks within 150 ms (the fake clock stands still) sends one progress
// event, with the first chunk, then the download-finished event.
TEST(UpdateInstall, ManyChunksWithinTheIntervalSendOneProgressEvent) {
    // Runs with and without a Content-Length header. Without it, total stays null, and the
    // finished event repeats the last reported count.
    for (bool length : {true, false}) {
        SCOPED_TRACE(length ? "with Content-Length" : "without Content-Length");
        UpdateRig r;
        // Adding 200000 bytes gives at least 13 chunks of 16384 bytes, all within the throttle's
        // 150 ms on the clock that stands still.
        std::string build = next_build(r) + std::string(200'000, 'p');
        r.publish(build);
        HttpResponse pieces{200, build, length};
        pieces.chunk_size = 16'384;
        pieces.chunk_interval = 2ms;
        r.server.set("/download/tessaline", pieces);
        r.call("check_update");
        r.call("install_update");
        auto events = r.events();
        events.erase(events.begin(), events.begin() + 2);
        ASSERT_EQ(phases(events), (std::vector<std::string>{"downloading", "downloading", "installing", "installing"}));
        // Event 1 is the only progress report and event 2 is the finished download, which already
        // has the installing phase.
        const Json& progress = events[1];
        const Json& finished = events[2];
        EXPECT_GT(progress.at("downloaded"), 0);
        EXPECT_LT(progress.at("downloaded"), build.size());
        if (length) {
            EXPECT_EQ(progress.at("total"), build.size());
            EXPECT_EQ(finished.at("downloaded"), build.size());
        } else {
            EXPECT_EQ(progress.at("total"), nullptr);
            EXPECT_EQ(finished.at("total"), nullptr);
            EXPECT_EQ(finished.at("downloaded"), progress.at("downloaded"));  // the last reported count
        }
        EXPECT_EQ(read_test_file(r.target), build);
    }
}

// A relaunch never cuts a post off: it waits until the running one is sent.
TEST(UpdateInstall, TheRelaunchWaitsForTheRunningPost) {
    UpdateRig r;
    std::string build = next_build(r);
    r.publish(build);
    r.call("check_update");
    std::shared_lock sending(r.t->state<PostStore>().sending);  // a post is being sent
    Json answer;
    // The install runs on its own thread because the relaunch blocks on the held lock; this thread
    // polls up to 500 times at 10 ms for the new file to appear.
    OwnedThread installer("test-install", [&](std::stop_token) { answer = r.call("install_update"); });
    for (int i = 0; i < 500 && read_test_file(r.target) != build; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(read_test_file(r.target), build);
    // Another 300 ms shows that the file is in place yet no relaunch has run while the lock is
    // held.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(r.relaunches, 0);
    EXPECT_NE(r.events().back().at("message"), "Relaunching\u2026");
    sending.unlock();  // the post is sent
    // After the unlock the install can finish; the join waits for it, and the relaunch has then
    // run exactly once.
    installer.stop_and_join();
    EXPECT_EQ(r.relaunches, 1);
    EXPECT_EQ(answer.at("message"), "Relaunching\u2026");
}

// When the program ends during a download, the download is abandoned and nothing is installed.
TEST(UpdateInstall, AStopAbandonsTheDownload) {
    UpdateRig r;
    r.publish(next_build(r));
    HttpResponse stalled{200, next_build(r)};
    stalled.stall_after = 1000;
    r.server.set("/download/tessaline", stalled);
    r.call("check_update");
    Json answer;
    OwnedThread installer("test-install", [&](std::stop_token) { answer = r.call("install_update"); });
    // Waits up to five seconds for the download request to arrive, so the stop lands during a
    // transfer that stalls after 1000 bytes.
    for (int i = 0; i < 500 && r.server.count("/download/tessaline") == 0; ++i) std::this_thread::sleep_for(10ms);
    auto start = std::chrono::steady_clock::now();
    // The stop comes through the update state's own stop source, not the installer thread's token;
    // the join must follow within five seconds.
    r.t->state<UpdateState>().stopping.request_stop();
    installer.stop_and_join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(answer.at("phase"), "error");
    EXPECT_EQ(read_test_file(r.target), r.original);
    EXPECT_EQ(r.relaunches, 0);
}

// A signed file that the system cannot execute: it is put in place, the old program is gone,
// and the start from it fails. That is said as it happened, and nothing offers to install again.
TEST(UpdateInstall, InstalledButTheNewProgramCannotStart) {
    UpdateRig r;
    const std::string not_a_program = "a signed release that is no program\n";
    r.publish(not_a_program);
    ASSERT_EQ(r.call("check_update").at("phase"), "available");
    // The real start of the new program; should anything but the unrunnable file be in place, it
    // is not started, so that this test process is never replaced.
    r.t->state<UpdateState>().options.relaunch = [&](const fs::path& executable) {
        if (read_test_file(executable) != not_a_program) throw Error("not the file under test");
        // A real attempt to start the file; the expected message below shows it fails with an exec
        // format error.
        relaunch_as(executable);
    };
    LogCapture log;
    Json answer = r.call("install_update");

    EXPECT_EQ(read_test_file(r.target), not_a_program);
    EXPECT_EQ(answer.at("phase"), "error");
    // The message names the installed version and the system's error, and asks the user to start
    // the program again.
    EXPECT_EQ(answer.at("message"),
              "Tessaline 1.0.2 was installed but could not be started: Exec format error (os error 8). Start Tessaline "
              "again.");
    EXPECT_EQ(answer.at("manual"), true);
    // Without a version the page offers no "Try again", and there is nothing left to install.
    EXPECT_EQ(answer.at("version"), nullptr);
    EXPECT_EQ(answer.at("notes"), nullptr);
    // Once the new program is in place but would not start, the offer is cleared, so a second
    // install_update returns the same answer and downloads nothing.
    EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->offered);
    EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->installing);
    EXPECT_EQ(r.events().back(), answer);
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "INFO tessaline_lib::update] update 1.0.2 installed; relaunching",
                              "ERROR tessaline_lib::update] update 1.0.2 was installed at " + r.target.string() +
                                  " but could not be started: Exec format error (os error 8)",
                          }));
    // Counts the artefact downloads so far, to show that the repeated install below adds none.
    auto downloads = r.server.count("/download/tessaline");
    EXPECT_EQ(r.call("install_update"), answer);
    EXPECT_EQ(r.server.count("/download/tessaline"), downloads);
}

// open_releases opens the build's release page through the browser fake and answers null. When the
// browser fails, the answer is "ERROR " followed by the browser's message.
TEST(UpdateCommands, OpenReleases) {
    UpdateRig r;
    EXPECT_EQ(r.call("open_releases"), nullptr);
    EXPECT_EQ(r.t.browser.opened, std::vector<std::string>{"https://releases.example/tessaline/latest"});
    r.t.browser.fail = "no browser";
    EXPECT_EQ(r.call("open_releases"), "ERROR no browser");
}

}  // namespace
}  // namespace tessaline
