/*
 * Checks the shared update state through an UpdateRig: how a status turns into the JSON the page
 * reads, what start-up takes from update.json, how the skip_update command writes that file and
 * marks an offer, and which fixed status changes send events. Each case builds its own rig, so no
 * file, status or event carries over from one case to the next. The helpers below read and set
 * UpdateState's data under its lock. offer stores a status directly and sends no event, which the
 * event counts further down rely on.
 */
#include <gtest/gtest.h>

#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/update_rig.hpp"
#include "update/update_check.hpp"
#include "update/update_state.hpp"

namespace tessaline {
namespace {

using namespace testing;

// Returns a copy of the skipped version held in the state, empty when nothing is skipped.
std::optional<std::string> skipped_in_state(UpdateRig& r) { return r.t->state<UpdateState>().data.lock()->skipped; }

// Builds the offer from the default status so every field other than phase and version keeps its
// start-up value.
void offer(UpdateRig& r, const std::string& version) {
    auto data = r.t->state<UpdateState>().data.lock();
    UpdateStatus s = default_update_status(r.t.app());
    s.phase = UpdatePhase::available;
    s.version = version;
    data->status = s;
}

// Pins the JSON key order, the null or zero that each empty field becomes, and the text of every
// phase.
TEST(UpdateStatus, EveryKeyInOrderWithNulls) {
    UpdateRig r;
    // Before start-up the default status is answered and not stored.
    EXPECT_EQ(to_compact(r.call("get_update")),
              R"({"phase":"idle","currentVersion":"1.0.1","version":null,"notes":null,"date":null,"downloaded":0,)"
              R"("total":null,"message":"","checkedAt":null,"manual":false,"skipped":false,)"
              R"("releasesUrl":"https://releases.example/tessaline/latest"})");
    // status is still empty, so the answer above came from default_update_status and not from
    // stored state.
    EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->status);

    UpdateStatus full = default_update_status(r.t.app());
    full.phase = UpdatePhase::up_to_date;
    full.version = "1.0.2";
    full.notes = "n";
    full.date = "d";
    full.downloaded = 5;
    full.total = 9;
    full.message = "m";
    // A negative checkedAt comes out unchanged as -3, so the value is not clamped.
    full.checked_at = -3;
    full.manual = true;
    full.skipped = true;
    EXPECT_EQ(to_compact(update_status_json(full)),
              R"({"phase":"upToDate","currentVersion":"1.0.1","version":"1.0.2","notes":"n","date":"d","downloaded":5,)"
              R"("total":9,"message":"m","checkedAt":-3,"manual":true,"skipped":true,)"
              R"("releasesUrl":"https://releases.example/tessaline/latest"})");
    // Indexed by the enum's integer value, so this list must follow UpdatePhase's declaration
    // order from 0 up to disabled; a new phase needs its text added here.
    const char* phases[] = {"idle", "checking", "available", "downloading", "installing", "upToDate", "error", "disabled"};
    for (int i = 0; i <= static_cast<int>(UpdatePhase::disabled); ++i)
        EXPECT_STREQ(update_phase_text(static_cast<UpdatePhase>(i)), phases[i]);
}

// What update.json can hold when the program starts, and what is skipped then. None of them is
// worth a log line.
TEST(UpdateState, StartUpReadsTheSkippedVersion) {
    // file is the content written to update.json, with nullopt meaning no file at all; skipped is
    // what the state must hold afterwards.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> skipped;
    } cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"a bare string", R"("1.0.2")", std::nullopt},
        {"a number", "42", std::nullopt},
        {"not JSON", "skipped=1.0.2", std::nullopt},
        {"an object without skipped", R"({"other":"1.0.2"})", std::nullopt},
        {"skipped null", R"({"skipped":null})", std::nullopt},
        {"skipped a number", R"({"skipped":102})", std::nullopt},
        {"as written", "{\n  \"skipped\": \"1.0.2\"\n}", "1.0.2"},
        {"unknown keys beside it", R"({"theme":"dark","skipped":"2.0.0-beta.1"})", "2.0.0-beta.1"},
    };
    // A fresh rig per case keeps one case's file from being read by the next.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r;
        if (c.file) write_test_file(r.t.dir() / "update.json", *c.file);
        LogCapture log;
        init_update_state(r.t.app());
        EXPECT_EQ(skipped_in_state(r), c.skipped);
        // Unlike get_update before start-up in the first test, init stores the default status.
        EXPECT_EQ(r.t->state<UpdateState>().data.lock()->status, default_update_status(r.t.app()));
        EXPECT_TRUE(r.t->state<UpdateState>().updater.running());
        EXPECT_TRUE(log.take().empty());
        EXPECT_TRUE(r.events().empty());  // the page asks with get_update when it starts
    }
}

// Unlike every file content above, a data folder that cannot be resolved logs one warning carrying
// the reason given to Paths::unavailable, and still leaves nothing skipped.
TEST(UpdateState, AnUnresolvableFileIsLoggedAndSkipsNothing) {
    UpdateRig r;
    platform::Services services;
    services.web_views = &r.t.web_views;
    // Built by hand so that Paths can be unavailable; only the rig's web views are borrowed.
    App app(Config::built_in(), Paths::unavailable("neither XDG_DATA_HOME nor HOME is set"), services, AppOptions{2});
    // The first delay is set before init_update_state is called.
    app.state<UpdateState>().options.first_delay = std::chrono::hours(24);
    LogCapture log;
    init_update_state(app);
    EXPECT_EQ(log.take(), std::vector<std::string>{"WARN tessaline_lib::update] cannot resolve the update state file: "
                                                   "cannot determine the app data folder: neither XDG_DATA_HOME nor "
                                                   "HOME is set"});
    EXPECT_FALSE(app.state<UpdateState>().data.lock()->skipped);
    // This app is not the rig's, so its updater is stopped and joined here before the app is
    // destroyed.
    app.state<UpdateState>().updater.stop_and_join();
}

// The file takes whatever version is asked, but the status is marked skipped only when that
// version equals the offered one byte for byte, so v1.0.2 does not match 1.0.2.
TEST(UpdateState, SkipUpdateWritesTheFileAndMarksTheOffer) {
    struct Case {
        const char* name;
        std::optional<std::string> offered;
        std::string skip;
        bool skipped;
    } cases[] = {
        {"the offered version", "1.0.2", "1.0.2", true},
        {"another version", "1.0.2", "1.0.3", false},
        {"byte for byte", "1.0.2", "v1.0.2", false},
        {"nothing offered", std::nullopt, "1.0.2", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig r;
        if (c.offered) offer(r, *c.offered);
        Json answer = r.call("skip_update", {{"version", c.skip}});
        EXPECT_EQ(answer.at("skipped"), c.skipped);
        EXPECT_EQ(answer.at("phase"), c.offered ? "available" : "idle");  // the phase stays
        // Written as JSON with a two-space indent, the same form start-up reads in the "as
        // written" case.
        EXPECT_EQ(read_test_file(r.t.dir() / "update.json"), "{\n  \"skipped\": \"" + c.skip + "\"\n}");
        // The state keeps the asked version even when it matched no offer.
        EXPECT_EQ(skipped_in_state(r), c.skip);
        // An event only when the status changed.
        EXPECT_EQ(r.events().size(), c.skipped ? 1u : 0u);
        if (c.skipped) {
            // The one event carries exactly the status returned to the caller.
            EXPECT_EQ(r.events().back(), answer);
        }
    }
}

TEST(UpdateState, ASkipThatCannotBeWrittenChangesNothing) {
    UpdateRig r;
    offer(r, "1.0.2");
    // A directory at the file's path makes the write fail.
    fs::create_directories(r.t.dir() / "update.json");  // a folder where the file should be
    CommandReply reply = r.t.call("skip_update", {{"version", "1.0.2"}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::error);
    EXPECT_NE(reply.error.find("update.json"), std::string::npos) << reply.error;
    // The write failed, so neither the stored skipped version nor the status changed.
    EXPECT_FALSE(skipped_in_state(r));
    EXPECT_FALSE(r.call("get_update").at("skipped"));
    EXPECT_TRUE(r.events().empty());

    // Without a version, the command fails in argument parsing, and the error names the missing
    // key.
    CommandReply missing = r.t.call("skip_update");
    EXPECT_EQ(missing.error, "invalid args `version` for command `skip_update`: command skip_update missing required key version");
}

TEST(UpdateState, TheFixedChanges) {
    UpdateRig r;
    offer(r, "1.0.2");
    // Set as if an install had started; mark_relaunching must clear it.
    r.t->state<UpdateState>().data.lock()->installing = true;
    change_update_status(r.t.app(), [](UpdateStatus& s, UpdateData&) {
        s.phase = UpdatePhase::downloading;
        s.downloaded = 10;
        s.total = 99;
    });
    // With a total of 99, the downloaded count is raised to the total and the phase becomes
    // installing.
    EXPECT_EQ(mark_download_finished(r.t.app()).downloaded, 99u);
    EXPECT_EQ(current_update_status(r.t.app()).phase, UpdatePhase::installing);
    change_update_status(r.t.app(), [](UpdateStatus& s, UpdateData&) {
        s.downloaded = 10;
        s.total.reset();
    });
    EXPECT_EQ(mark_download_finished(r.t.app()).downloaded, 10u);  // no total: the count stays

    // After this call the count is 4: the first change, the first download-finished, the second
    // change and this relaunch. offer sent none.
    UpdateStatus relaunching = mark_relaunching(r.t.app());
    EXPECT_EQ(relaunching.phase, UpdatePhase::installing);
    EXPECT_EQ(relaunching.message, "Relaunching\u2026");
    EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->installing);
    // The second download-finished found nothing to change and sent nothing; so does a repeat.
    EXPECT_EQ(r.events().size(), 4u);
    EXPECT_EQ(r.events().back().at("message"), "Relaunching\u2026");
    mark_relaunching(r.t.app());
    EXPECT_EQ(r.events().size(), 4u);
}

}  // namespace
}  // namespace tessaline
