/*
 * Unit tests for run_poster, which drives a posting script inside a web view through a fake
 * platform and a fake clock. ScriptedPage hooks the fake web views' evaluate and call callbacks:
 * it answers each status poll from a queue of scripted replies, raises page dialogs at chosen
 * polls, and rebuilds pushed attachment pieces into files. It runs every reply either at once or
 * at a later clock time. The PosterDriverTest fixture sets up one page per test, and fresh()
 * resets the clock and the page between table cases. Each test then checks what the driver returns
 * along with what ScriptedPage recorded: polls, pushes, assembled files and views left open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <fstream>

#include <fmt/format.h>

#include "lib/encoding.hpp"
#include "posts/poster.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/fake_poster_clock.hpp"
#include "unit/fakes/poster_printers.hpp"

namespace tessaline::testing {
namespace {

// Attachment pieces are pushed in slices of this size, so an N-byte file yields ceil(N / MiB)
// receive calls before its finish call.
constexpr size_t MiB = 1'048'576;
// A script starting with this text finishes one attachment; take() parses the decimal attachment
// index that follows it with std::stoul.
const std::string finish_prefix = "window.__qzPoster && window.__qzPoster.finish(";

// Stands in for the poster script in the view: status polls are answered from a list of
// replies, and the attachment pieces are decoded and put together as the page would.
class ScriptedPage {
public:
    // One scripted answer to a status poll: the JSON text handed to the driver, after delay_ms on
    // the fake clock.
    struct Reply {
        std::string json;
        int64_t delay_ms = 0;
        bool lost = false;  // the answer never comes
    };
    // A lost reply is accepted for hand-over, but its done callback is never called, so the driver
    // must time the poll out itself.
    static Reply lost() { return {"", 0, true}; }

    // Both hooks record the view label and script world before dispatching, so tests can assert
    // that every script ran in the poster's world. m_label keeps the last evaluated view so
    // dialogs can be raised on it.
    ScriptedPage(FakeWebViews& views, FakePosterClock& clock) : m_views(views), m_clock(clock) {
        // A plain script evaluation: status polls and finish calls arrive here.
        views.on_evaluate_async = [this](const std::string& label, std::string script, FakeWebViews::EvaluateDone done,
                                         const std::string& world) {
            labels.insert(label);
            worlds.insert(world);
            m_label = label;
            return take(std::move(script), std::move(done));
        };
        // A structured call with arguments: the attachment pieces arrive here.
        views.on_call_async = [this](const std::string& label, platform::WebViews::ScriptCall call,
                                     FakeWebViews::EvaluateDone done, const std::string& world) {
            labels.insert(label);
            worlds.insert(world);
            return take(std::move(call), std::move(done));
        };
    }

    // Each status poll pops one entry; after the queue is empty, every poll gets idle.
    std::deque<Reply> polls;        // one per status poll, in order
    Reply idle{"null", 0};          // once the list is used up
    // Zero means pieces and finishes run synchronously inside the hand-over, before take()
    // returns.
    int64_t piece_delay_ms = 0;     // each piece is run this long after it was handed over
    // A new document loads once this many pieces have run; its `finish` drops a file whose
    // size is not the announced one, as the poster script does.
    std::optional<size_t> navigate_after_pieces;
    // Maps an attachment index to the byte size the page expects; the finish for an index with an
    // entry drops the file if the assembled size differs.
    std::map<size_t, size_t> announced;
    // The page's dialogs, raised as the n-th status poll (from 1) reaches the page.
    std::multimap<int, platform::PageDialog> dialogs;
    std::optional<platform::PageDialog> dialog_at_finish;  // raised as an attachment's `finish` runs

    // Counts every status poll that reached the page, lost ones included.
    int status_polls = 0;
    // Fake clock time of each status poll as it reached the page, in ms; the first poll of a fresh
    // run is at 1'000'000.
    std::vector<int64_t> poll_times;
    std::vector<std::string> pushes;  // "r0 1048576", "f0", ... in the order they were run
    // A vector per index, because a document reload can make the same index finish more than once.
    std::map<size_t, std::vector<std::string>> files;  // every assembled file, per index
    std::vector<size_t> dropped;                       // indexes of files dropped as short
    // The highest number of pieces that were handed over but had not yet run at any one moment.
    size_t most_outstanding = 0;
    std::set<std::string> labels;
    std::set<std::string> worlds;

    // Clears every scripted input and every recorded result, so a table case starts as if the page
    // were new. Hook registrations stay in place.
    void reset() {
        polls.clear();
        idle = {"null", 0};
        status_polls = 0;
        poll_times.clear();
        pushes.clear();
        files.clear();
        dropped.clear();
        navigate_after_pieces.reset();
        announced.clear();
        dialogs.clear();
        dialog_at_finish.reset();
        m_pieces_run = 0;
        most_outstanding = 0;
        m_outstanding = 0;
        m_current.clear();
    }

private:
    // Tells status polls from finish calls by the script text; anything else fails the test and
    // returns false, so the hand-over is refused.
    bool take(std::string script, FakeWebViews::EvaluateDone done) {
        if (script == status_poll_script) {
            ++status_polls;
            poll_times.push_back(m_clock.now_ms());
            // Dialogs are raised before the reply is chosen or delivered, so the driver sees them
            // before it sees this poll's status.
            auto [first, end] = dialogs.equal_range(status_polls);
            for (auto it = first; it != end; ++it)
                EXPECT_TRUE(m_views.raise_dialog(m_label, it->second)) << "the poster's view answers its dialogs";
            // The front is copied before it is popped; once the queue is empty, idle is reused
            // without being consumed.
            Reply reply = polls.empty() ? idle : polls.front();
            if (!polls.empty()) polls.pop_front();
            // Returning true without calling done mimics a page that accepted the script and never
            // answered.
            if (reply.lost) return true;
            answer(reply.delay_ms, [done, json = reply.json] { done(json); });
            return true;
        }
        // rfind with position 0 tests for a prefix only.
        if (script.rfind(finish_prefix, 0) == 0) {
            size_t index = std::stoul(script.substr(finish_prefix.size()));
            answer(piece_delay_ms, [this, done, index] {
                pushes.push_back(fmt::format("f{}", index));
                if (dialog_at_finish) {
                    EXPECT_TRUE(m_views.raise_dialog(m_label, *dialog_at_finish));
                }
                // std::exchange empties the buffer for this index, so a later push of the same
                // index starts from no bytes.
                std::string file = std::exchange(m_current[index], {});
                // A size mismatch only counts when an announced size exists; for example, 1 MiB +
                // 7 assembled against an announced 2 MiB + 7 lands in dropped, not files.
                if (announced.count(index) && announced[index] != file.size()) dropped.push_back(index);
                else files[index].push_back(std::move(file));
                done(std::string("null"));
            });
            return true;
        }
        ADD_FAILURE() << "unexpected script " << script.substr(0, 80);
        return false;
    }

    // Receives one base64 piece of one attachment. The receive call's body is the same for every
    // piece, so it is compared with receive_call(0, "").body, and exactly two arguments are
    // required: the index, then the piece.
    bool take(platform::WebViews::ScriptCall call, FakeWebViews::EvaluateDone done) {
        if (call.body != receive_call(0, "").body || call.arguments.size() != 2) {
            ADD_FAILURE() << "unexpected call " << call.body;
            return false;
        }
        auto index = static_cast<size_t>(std::get<int64_t>(call.arguments[0].second));
        std::string piece = decode_base64(std::get<std::string>(call.arguments[1].second));
        // Counted at hand-over and decremented when the piece runs, so with a piece delay
        // most_outstanding shows how many pieces the driver keeps in flight.
        ++m_outstanding;
        most_outstanding = std::max(most_outstanding, m_outstanding);
        answer(piece_delay_ms, [this, done, index, piece = std::move(piece)] {
            --m_outstanding;
            // The post-increment clears the buffers exactly once, just before piece number N + 1
            // is appended. With N = 1, the first 1 MiB piece is lost, which imitates a page reload
            // partway through a push.
            if (navigate_after_pieces && m_pieces_run++ == *navigate_after_pieces) m_current.clear();
            pushes.push_back(fmt::format("r{} {}", index, piece.size()));
            m_current[index] += piece;
            done(std::string("null"));
        });
        return true;
    }

    // A delay of zero runs the job now, inside the caller's hand-over; otherwise the job is
    // scheduled on the fake clock at now plus delay.
    void answer(int64_t delay, std::function<void()> job) {
        if (delay == 0) job();
        else m_clock.at(m_clock.now_ms() + delay, std::move(job));
    }

    FakeWebViews& m_views;
    FakePosterClock& m_clock;
    std::string m_label;
    size_t m_outstanding = 0;
    size_t m_pieces_run = 0;
    // Partly assembled bytes per attachment index, in the page's current document.
    std::map<size_t, std::string> m_current;
};


// Builds a status object; the optional extra holds further JSON members. For example,
// status("error", R"("message":"x")") gives {"state":"error","message":"x"}.
std::string status(const std::string& state, const std::string& extra = "") {
    return fmt::format(R"({{"state":"{}"{}}})", state, extra.empty() ? "" : "," + extra);
}

using DialogKind = platform::PageDialogKind;
const platform::PageDialog site_alert{DialogKind::alert, "Something went wrong"};
const platform::PageDialog leave_box{DialogKind::leave, "Leave site?"};
// The failure text the driver gives when an alert is shown before Post was pressed.
const std::string alert_before_press = R"(the site showed "Something went wrong" before Post was pressed — not posted)";

// Makes n copies of one reply, for long runs of identical statuses.
std::vector<ScriptedPage::Reply> repeat(const ScriptedPage::Reply& r, int n) { return std::vector<ScriptedPage::Reply>(n, r); }

class PosterDriverTest : public ::testing::Test {
protected:
    // Each test starts with a main window present and without the show-poster variable, so the
    // view is built offscreen.
    void SetUp() override {
        t.window.created = true;
        unsetenv(show_poster_variable);
    }
    // Unsets the variable again so a test that set it cannot leak it into later tests.
    void TearDown() override { unsetenv(show_poster_variable); }

    // Writes the bytes into the test data folder's media directory and describes them as an
    // attachment. Passing size records a length different from what is on disk, imitating a file
    // that changed after it was attached.
    MediaAttachment attachment(const std::string& file, const std::string& bytes, std::optional<uint64_t> size = {}) {
        fs::path dir = t.dir() / "media";
        fs::create_directories(dir);
        std::ofstream(dir / file, std::ios::binary) << bytes;
        return MediaAttachment{file, "name of " + file, "image/png", MediaKind::image, size.value_or(bytes.size()), file};
    }

    // Queues the replies after any already there and runs the driver synchronously on the fake
    // clock. record_press counts how many times the driver reports that Post was pressed.
    PosterOutcome run(std::vector<ScriptedPage::Reply> replies, std::vector<MediaAttachment> media = {},
                      PostTarget target = {Platform::x, "default", UserAgentMode::mobile}) {
        for (auto& r : replies) page.polls.push_back(r);
        PosterRun request;
        request.text = "hello";
        request.media = std::move(media);
        request.target = target;
        request.check = check_run;
        request.record_press = [this] { ++clicked_calls; };
        return run_poster(t.app(), request, clock);
    }

    // A new run: time back at its start, the page as new.
    void fresh() {
        // The clock is assigned in place, not replaced, so the reference held by page stays valid.
        clock = FakePosterClock();
        page.reset();
        clicked_calls = 0;
        check_run = false;
    }

    // Time since the run's start at 1'000'000 on the fake clock.
    int64_t elapsed() const { return const_cast<FakePosterClock&>(clock).now_ms() - 1'000'000; }

    TestApp t;
    FakePosterClock clock;
    ScriptedPage page{t.web_views, clock};
    int clicked_calls = 0;
    bool check_run = false;
};

// A table of poll sequences and the outcome, poll count and press count each one must produce. A
// reply later than 5 s counts as lost. A malformed status (a repeated key, or a wrongly typed
// field) is treated like no status. A JSON string holding an object is read as that object. An
// alert, confirm or prompt before the press ends the run, but a leave box does not. After a click,
// dialogs only add to a failure message.
TEST_F(PosterDriverTest, StatusSequences) {
    using R = ScriptedPage::Reply;
    const R waiting{status("waiting")};
    const R lost = ScriptedPage::lost();
    struct Case {
        std::string what;
        std::vector<R> replies;
        PosterOutcome outcome;
        int polls;
        int clicked_calls = 0;
        bool check = false;
        std::multimap<int, platform::PageDialog> dialogs = {};
    } cases[] = {
        {"a check ready with a message", {waiting, {status("ready", R"("message":"composer reached")")}},
         PosterOutcome::success("composer reached"), 2, 0, true},
        {"a check ready with no message", {{status("ready")}}, PosterOutcome::success(""), 1, 0, true},
        {"ready in a real run posted nothing", {waiting, {status("ready", R"("message":"composer reached")")}},
         PosterOutcome::failure("the composer was ready but Post was never pressed", false), 2},
        {"posted with no message", {{status("posted")}}, PosterOutcome::success("posted"), 1},
        {"posted with a message", {{status("posted", R"("message":"posted at 10:00")")}},
         PosterOutcome::success("posted at 10:00"), 1},
        {"an error", {waiting, {status("error", R"("message":"not logged in")")}},
         PosterOutcome::failure("not logged in", false), 2},
        {"an error after a click carries the click",
         {{status("posting", R"("clicked":true)")}, {status("error", R"("message":"site did not confirm","clicked":false)")}},
         PosterOutcome::failure("site did not confirm", true), 2, 1},
        {"an error that itself says clicked", {{status("error", R"("message":"x","clicked":true)")}},
         PosterOutcome::failure("x", true), 1},
        {"lost replies cost a poll each", {lost, lost, waiting, {status("posted")}}, PosterOutcome::success("posted"), 4},
        {"a reply later than 5 s is dropped",
         {{status("error", R"("message":"late")"), 5001}, {status("posted")}}, PosterOutcome::success("posted"), 2},
        {"a reply just inside 5 s counts", {{status("error", R"("message":"in time")"), 5000}},
         PosterOutcome::failure("in time", false), 1},
        {"a repeated key is no status",
         {{R"({"state":"posted","state":"error"})"}, {status("error", R"("message":"next")")}},
         PosterOutcome::failure("next", false), 2},
        {"a JSON string reply", {{R"("{\"state\":\"posted\",\"message\":\"via string\"}")"}},
         PosterOutcome::success("via string"), 1},
        {"no poster object yet", {{"null"}, {"null"}, {status("posted")}}, PosterOutcome::success("posted"), 3},
        {"a wrongly typed field is no status", {{status("posted", R"("clicked":"yes")")}, {status("error")}},
         PosterOutcome::failure("", false), 2},
        {"the click is reported once", {{status("posting", R"("clicked":true)")}, {status("posting", R"("clicked":true)")},
                                        {status("posted")}},
         PosterOutcome::success("posted"), 3, 1},
        // Every dialog was answered at once; what it said is in the failure.
        {"an alert before the press ends the run at once", {waiting, {status("posted")}},
         PosterOutcome::failure(alert_before_press, false), 1, 0, false, {{1, site_alert}}},
        {"a check ends at an alert too", {{status("ready", R"("message":"composer reached")")}},
         PosterOutcome::failure(alert_before_press, false), 1, 0, true, {{1, site_alert}}},
        {"a confirm and a prompt before the press, each named", {waiting, {status("posted")}},
         PosterOutcome::failure(
             R"(the site showed "Discard the draft?" and "Your name?" before Post was pressed — not posted)", false),
         1, 0, false, {{1, {DialogKind::confirm, "Discard the draft?"}}, {1, {DialogKind::prompt, "Your name?"}}}},
        {"a leave box before the press lets the run go on", {waiting, {status("posted")}},
         PosterOutcome::success("posted"), 2, 0, false, {{1, leave_box}}},
        {"a leave box is named when the run then fails",
         {waiting, {status("error", R"("message":"composer not found")")}},
         PosterOutcome::failure(R"(composer not found; the site showed "Leave site?")", false), 2, 0, false,
         {{1, leave_box}}},
        {"an alert after a click, then the site confirms",
         {{status("posting", R"("clicked":true)")}, {status("posted")}}, PosterOutcome::success("posted"), 2, 1, false,
         {{2, site_alert}}},
        {"an alert with the click that reports it goes on",
         {{status("posting", R"("clicked":true)")}, {status("posted")}}, PosterOutcome::success("posted"), 2, 1, false,
         {{1, site_alert}}},
        {"an alert after a click is named in the failure",
         {{status("posting", R"("clicked":true)")},
          {status("error", R"("message":"site did not confirm","clicked":false)")}},
         PosterOutcome::failure(R"(site did not confirm; the site showed "Something went wrong")", true), 2, 1, false,
         {{2, site_alert}}},
    };
    // Each case runs on a fresh clock and page; check_run selects a check run, in which "ready" is
    // success rather than failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        check_run = c.check;
        page.dialogs = c.dialogs;
        EXPECT_EQ(run(c.replies), c.outcome);
        EXPECT_EQ(page.status_polls, c.polls);
        EXPECT_EQ(clicked_calls, c.clicked_calls);
        // Every poll, push and finish must have run in poster_world.
        EXPECT_EQ(page.worlds, std::set<std::string>{poster_world}) << "every script runs in the poster's world";
        // The driver must close its view whatever the outcome.
        EXPECT_TRUE(t.web_views.labels().empty()) << "the view is closed";
    }
}

// Each next poll is sent 700 ms after the previous reply arrived, or after 5 s for a lost one.
TEST_F(PosterDriverTest, PollsEvery700msAfterEachReply) {
    // Traced: poll 1 at 0 ms is answered at once, so poll 2 goes at 700. Its reply comes 1200 ms
    // later, at 1900, so poll 3 goes at 2600. Poll 3 is lost, times out at 7600, and poll 4 goes
    // at 8300.
    EXPECT_EQ(run({{status("waiting")}, {status("waiting"), 1200}, ScriptedPage::lost(), {status("posted")}}),
              PosterOutcome::success("posted"));
    // Each poll waits for its reply (5 s at most), then pauses 700 ms.
    EXPECT_EQ(page.poll_times, (std::vector<int64_t>{1'000'000, 1'000'700, 1'002'600, 1'008'300}));
}

// A dialog wakes the run at once: the next poll does not wait out its pause.
TEST_F(PosterDriverTest, ADialogCutsThePauseShort) {
    // Every poll is answered with waiting, so only the dialog can end this run.
    page.idle = {status("waiting")};
    // 300 ms into the first pause; one view exists, so its label is the only one recorded.
    clock.at(1'000'300, [&] {
        ASSERT_EQ(page.labels.size(), 1u);
        t.web_views.raise_dialog(*page.labels.begin(), site_alert);
    });
    // With no replies queued, every poll gets page.idle.
    EXPECT_EQ(run({}), PosterOutcome::failure(alert_before_press, false));
    EXPECT_EQ(page.poll_times, (std::vector<int64_t>{1'000'000, 1'000'300}));
}

// Runs that never conclude must end with timeout_outcome, which carries whether a click happened
// and whether attachments were pushed. The deadline is 75 s in these cases, and attachments
// lengthen it: 80 s for one 10-byte file, 90 s for a 3 MiB one.
TEST_F(PosterDriverTest, TimeOuts) {
    using R = ScriptedPage::Reply;
    struct Case {
        std::string what;
        std::vector<R> replies;
        R idle;
        std::vector<uint64_t> media_sizes;
        PosterOutcome outcome;
        int64_t deadline_ms;
        std::multimap<int, platform::PageDialog> dialogs = {};
    } cases[] = {
        {"the page never answers", {}, ScriptedPage::lost(), {}, timeout_outcome(false, false), 75'000},
        {"the page never has a poster", {}, {"null"}, {}, timeout_outcome(false, false), 75'000},
        {"a composer that never finishes", {}, {status("waiting", R"("composer":true,"boot":"a")")}, {}, timeout_outcome(false, false),
         75'000},
        {"clicked, then the page is lost", {{status("posting", R"("clicked":true)")}}, ScriptedPage::lost(), {},
         timeout_outcome(true, false), 75'000},
        {"attachments pushed, never confirmed", {}, {status("waiting", R"("composer":true,"boot":"a")")}, {10},
         timeout_outcome(false, true), 80'000},
        {"attachments pushed, then Post pressed", {{status("waiting", R"("composer":true,"boot":"a")")}},
         {status("posting", R"("clicked":true,"composer":true,"boot":"a")")}, {3 * MiB}, timeout_outcome(true, true), 90'000},
        {"clicked, an alert, then the page is lost", {{status("posting", R"("clicked":true)")}},
         ScriptedPage::lost(), {},
         PosterOutcome::failure(
             R"(Post was pressed but the site never confirmed; the site showed "Something went wrong")", true),
         75'000, {{2, site_alert}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        page.idle = c.idle;
        page.dialogs = c.dialogs;
        std::vector<MediaAttachment> media;
        for (size_t i = 0; i < c.media_sizes.size(); ++i)
            media.push_back(attachment(fmt::format("t{}.png", i), std::string(c.media_sizes[i], 'x')));
        EXPECT_EQ(run(c.replies, media), c.outcome);
        // The last poll starts once the deadline has passed, and none after it.
        ASSERT_FALSE(page.poll_times.empty());
        // The last poll starts past the deadline, and the poll before it starts at or before the
        // deadline.
        EXPECT_GT(page.poll_times.back() - 1'000'000, c.deadline_ms);
        EXPECT_LE(page.poll_times[page.poll_times.size() - 2] - 1'000'000, c.deadline_ms);
    }
}

// A run hitting its deadline still makes one last poll, and that poll's status decides between
// success and a click-carrying timeout.
TEST_F(PosterDriverTest, TheLastLookAtTheDeadlineCatchesAClickOrAConfirmation) {
    using R = ScriptedPage::Reply;
    // 75 s of waiting statuses: 108 polls at 700 ms fit in the deadline; the 109th is the last look.
    for (auto [last, outcome] : {std::pair{R{status("posting", R"("clicked":true)")}, timeout_outcome(true, false)},
                                 std::pair{R{status("posted")}, PosterOutcome::success("posted")}}) {
        fresh();
        // With 700 ms between polls, poll 108 is at 74'900 ms, inside 75 s; poll 109, at 75'600
        // ms, is the last look.
        auto replies = repeat(R{status("waiting")}, 108);
        replies.push_back(last);
        // Any poll after the last look would time out, so no run can pass by extra polls.
        page.idle = ScriptedPage::lost();
        EXPECT_EQ(run(replies), outcome);
        EXPECT_EQ(page.poll_times.size(), 109u);
        EXPECT_GT(page.poll_times.back() - 1'000'000, 75'000);
    }
}

// Bytes sent in pieces must be reassembled unchanged. The filler pattern varies from byte to byte,
// so a piece that was reordered or repeated would alter the result.
TEST_F(PosterDriverTest, PiecesComeBackWhole) {
    // 2 MiB + 12345 bytes splits into two full pieces and a 12345-byte tail.
    std::string big(2 * MiB + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::string> pushes;
    } cases[] = {
        {"an empty file", "", {"f0"}},
        {"one byte", "x", {"r0 1", "f0"}},
        {"exactly 1 MiB", std::string(MiB, 'a'), {"r0 1048576", "f0"}},
        {"larger", big, {"r0 1048576", "r0 1048576", "r0 12345", "f0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // The composer is reported ready in a document booted as b1, so the push happens after the
        // first poll.
        EXPECT_EQ(run({{status("waiting", R"("composer":true,"boot":"b1")")}, {status("posted")}},
                      {attachment("p.bin", c.bytes)}),
                  PosterOutcome::success("posted"));
        // Piece order must be strictly sequential, with the finish last.
        EXPECT_EQ(page.pushes, c.pushes);
        ASSERT_EQ(page.files[0].size(), 1u);
        EXPECT_TRUE(page.files[0][0] == c.bytes);
    }
}

// The driver pushes each attachment once for each distinct boot value that reports a composer. It
// pushes nothing while the composer is absent, and pushes again in full when the boot value
// changes. An empty boot string still counts as a document.
TEST_F(PosterDriverTest, PushOncePerDocument) {
    using R = ScriptedPage::Reply;
    auto composer = [](const char* boot, bool on = true) {
        return R{status("waiting", fmt::format(R"("composer":{},"boot":"{}")", on ? "true" : "false", boot))};
    };
    struct Case {
        std::string what;
        std::vector<R> replies;
        std::vector<std::string> pushes;
    } cases[] = {
        {"the same document twice", {composer("a"), composer("a"), composer("a")}, {"r0 3", "f0", "r1 2", "f1"}},
        {"no composer yet", {composer("a", false), composer("b", false)}, {}},
        {"a new document", {composer("a"), composer("a"), composer("b"), composer("b")},
         {"r0 3", "f0", "r1 2", "f1", "r0 3", "f0", "r1 2", "f1"}},
        {"an empty boot counts as one", {composer(""), composer("")}, {"r0 3", "f0", "r1 2", "f1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        auto replies = c.replies;
        replies.push_back({status("posted")});
        // Two attachments of 3 and 2 bytes, so each is sent as a single piece followed by its
        // finish.
        EXPECT_EQ(run(replies, {attachment("a.png", "abc"), attachment("b.png", "de")}), PosterOutcome::success("posted"));
        EXPECT_EQ(page.pushes, c.pushes);
    }
}

// A reload partway through a push makes the first copy arrive short; the page drops it, and the
// new document, once its composer appears, receives the whole file again.
TEST_F(PosterDriverTest, ADocumentThatLoadsDuringAPushGetsEverythingAgain) {
    std::string bytes(2 * MiB + 7, 'q');
    // Clears the page's buffers before the second piece runs, so the first assembly lacks 1 MiB.
    page.navigate_after_pieces = 1;
    page.announced[0] = bytes.size();
    EXPECT_EQ(run({{status("waiting", R"("composer":true,"boot":"a")")}, {status("waiting", R"("composer":false,"boot":"b")")},
                   {status("waiting", R"("composer":true,"boot":"b")")}, {status("posted")}},
                  {attachment("v.mp4", bytes)}),
              PosterOutcome::success("posted"));
    EXPECT_EQ(page.dropped, std::vector<size_t>{0});
    ASSERT_EQ(page.files[0].size(), 1u);
    EXPECT_TRUE(page.files[0][0] == bytes);
}

// With no media, a ready composer triggers no receive or finish calls.
TEST_F(PosterDriverTest, NoPushWithoutAttachments) {
    EXPECT_EQ(run({{status("waiting", R"("composer":true,"boot":"a")")}, {status("posted")}}), PosterOutcome::success("posted"));
    EXPECT_TRUE(page.pushes.empty());
}

// At 400 ms per piece, nine full pieces and a one-byte tail make ten pieces; the driver keeps no
// more than four of them in flight at once.
TEST_F(PosterDriverTest, PiecesInFlightAreBounded) {
    page.piece_delay_ms = 400;
    std::string bytes(9 * MiB + 1, 'z');
    EXPECT_EQ(run({{status("waiting", R"("composer":true,"boot":"a")")}, {status("posted")}}, {attachment("v.mp4", bytes)}),
              PosterOutcome::success("posted"));
    // A few pieces at once keep the page busy; never the whole file.
    EXPECT_EQ(page.most_outstanding, 4u);
    ASSERT_EQ(page.files[0].size(), 1u);
    EXPECT_EQ(page.files[0][0].size(), bytes.size());
}

// Each attachment defect must fail the run with a message naming the attachment, and must not push
// it. Only the regular file in the media folder with the size it was attached with is accepted: a
// missing file, an escaping name, a folder, a symbolic link or a FIFO all fail. The clicked flag
// of the status in hand is carried into the failure.
TEST_F(PosterDriverTest, PushFailures) {
    using R = ScriptedPage::Reply;
    const R asks{status("waiting", R"("composer":true,"boot":"a")")};
    const R asks_clicked{status("waiting", R"("composer":true,"boot":"a","clicked":true)")};
    auto media = [&](const char* file) { return (t.dir() / "media" / file).string(); };
    // Creates the attachment record, then removes its file, so the record refers to a file that no
    // longer exists.
    auto deleted = [&] {
        auto m = attachment("gone.png", "abc");
        fs::remove(t.dir() / "media" / "gone.png");
        return m;
    };
    struct Case {
        std::string what;
        R reply;
        std::function<MediaAttachment()> media;
        PosterOutcome outcome;
        std::optional<platform::PageDialog> dialog_at_finish = {};
    } cases[] = {
        {"a deleted file", asks, deleted, PosterOutcome::failure("`name of gone.png`: No such file or directory (os error 2)", false)},
        {"a deleted file after a click", asks_clicked, deleted,
         PosterOutcome::failure("`name of gone.png`: No such file or directory (os error 2)", true)},
        {"a stored name outside the media folder", asks,
         [&] {
             auto m = attachment("ok.png", "abc");
             m.file = "../posts.json";
             return m;
         },
         PosterOutcome::failure("invalid media file name `../posts.json`", false)},
        {"a folder in place of the file", asks,
         [&] {
             auto m = attachment("dir.png", "abc");
             fs::remove(t.dir() / "media" / "dir.png");
             fs::create_directories(t.dir() / "media" / "dir.png");
             return m;
         },
         PosterOutcome::failure(fmt::format("`name of dir.png`: {} is a folder, not a regular file", media("dir.png")),
                                false)},
        {"a file that changed size", asks, [&] { return attachment("grown.png", "abcdef", 4); },
         PosterOutcome::failure("`name of grown.png`: the file holds 6 bytes, not the 4 it was attached with", false)},
        // Its target, outside the data folder, would be uploaded.
        {"a link to a file elsewhere", asks,
         [&] {
             auto m = attachment("link.png", "abc");
             fs::remove(t.dir() / "media" / "link.png");
             std::ofstream(t.dir() / "elsewhere") << "abc";
             fs::create_symlink(t.dir() / "elsewhere", t.dir() / "media" / "link.png");
             return m;
         },
         PosterOutcome::failure(
             fmt::format("`name of link.png`: {} is a symbolic link, not a regular file", media("link.png")), false)},
        // Opening it would wait for a writer for good, and no later post would go out.
        {"a FIFO in place of the file", asks,
         [&] {
             auto m = attachment("fifo.png", "abc");
             fs::remove(t.dir() / "media" / "fifo.png");
             ::mkfifo((t.dir() / "media" / "fifo.png").c_str(), 0644);
             return m;
         },
         PosterOutcome::failure(fmt::format("`name of fifo.png`: {} is a FIFO, not a regular file", media("fifo.png")),
                                false)},
        // The page is armed as the push starts; its site speaks while the files go in.
        {"an alert while the attachments go in", {status("armed", R"("composer":true,"boot":"a")")},
         [&] { return attachment("fine.png", "abc"); }, PosterOutcome::failure(alert_before_press, false), site_alert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        page.dialog_at_finish = c.dialog_at_finish;
        // The first reply triggers the push; the posted reply after it is never read in the
        // failing cases.
        EXPECT_EQ(run({c.reply, {status("posted")}}, {c.media()}), c.outcome);
        if (c.dialog_at_finish) {
            EXPECT_EQ(clicked_calls, 0) << "no press is recorded once the site spoke";
        }
        EXPECT_TRUE(t.web_views.labels().empty()) << "the view is closed";
    }
}

// A refused hand-over ends the run at once, with the error for a main thread that is no longer
// available, and the view is closed.
TEST_F(PosterDriverTest, HandOverFailures) {
    t.web_views.on_evaluate_async = [](const std::string&, std::string, FakeWebViews::EvaluateDone, const std::string&) {
        return false;
    };
    EXPECT_EQ(run({}), PosterOutcome::failure("main thread unavailable: the event loop has ended", false));
    EXPECT_TRUE(t.web_views.labels().empty());
}

// Inspects the view spec the driver built, read from inside the first evaluation while the view
// still exists. The spec includes the label, user agent, profile data folder, host, geometry,
// script world and the single init script with its config.
TEST_F(PosterDriverTest, TheViewItBuilds) {
    struct Case {
        PostTarget target;
        bool show;
        std::string user_agent;
        std::string data_dir;
    } cases[] = {
        {{Platform::x, "default", UserAgentMode::mobile}, false, user_agent_string(UserAgentMode::mobile), ""},
        {{Platform::linkedin, "work", UserAgentMode::mobile}, true, user_agent_string(UserAgentMode::desktop), "profiles/work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform_value(c.target.platform)));
        // Setting the variable, even to an empty string, shows the poster in the main window, 44
        // px down, instead of offscreen.
        if (c.show) setenv(show_poster_variable, "", 1);
        else unsetenv(show_poster_variable);
        fresh();
        std::optional<FakeWebViews::View> seen;
        page.idle = {status("posted")};
        // Wraps the page's hook to catch the view once, then restores it so later cases do not
        // capture stale references.
        auto plain = t.web_views.on_evaluate_async;
        t.web_views.on_evaluate_async = [&](const std::string& label, std::string script, FakeWebViews::EvaluateDone done,
                                            const std::string& world) {
            if (!seen) seen = t.web_views.view(label);
            return plain(label, std::move(script), std::move(done), world);
        };
        EXPECT_EQ(run({}, {}, c.target), PosterOutcome::success("posted"));
        t.web_views.on_evaluate_async = plain;
        ASSERT_TRUE(seen);
        const auto& spec = seen->spec;
        EXPECT_EQ(spec.label.rfind("post-", 0), 0u);
        EXPECT_GT(spec.label.size(), 5u);
        EXPECT_EQ(spec.user_agent, c.user_agent);
        EXPECT_EQ(spec.data_dir, c.data_dir.empty() ? "" : (t.dir() / c.data_dir).string());
        EXPECT_FALSE(spec.throttle_hidden_timers);
        EXPECT_EQ(spec.host, c.show ? platform::WebViewHost::main_window : platform::WebViewHost::offscreen);
        EXPECT_EQ(seen->x, 0);
        EXPECT_EQ(seen->y, c.show ? 44 : 0);
        EXPECT_EQ(seen->width, 520);
        EXPECT_EQ(seen->height, 860);
        ASSERT_EQ(spec.init_scripts.size(), 1u);
        // The poster script lives in a world of its own, and no page of the poster opens a picker.
        EXPECT_EQ(spec.script_world, poster_world);
        EXPECT_FALSE(spec.file_chooser);
        EXPECT_NE(spec.init_scripts[0].find("const QZ_CONFIG = {\"check\":false,\"id\":\"" + spec.label + "\""),
                  std::string::npos);
        // The run took one poll; a shown poster stays 5 s more before it is closed.
        EXPECT_EQ(elapsed(), c.show ? 5000 : 0);
        EXPECT_TRUE(t.web_views.labels().empty());
    }
}

// Captures the view's navigation handler, then asks it about sample requests after the run; every
// refused request must be dropped, without opening it in the external browser.
TEST_F(PosterDriverTest, NavigationIsOnlyEverRefused) {
    std::function<bool(const platform::NavigationRequest&)> handler;
    page.idle = {status("posted")};
    auto plain = t.web_views.on_evaluate_async;
    t.web_views.on_evaluate_async = [&](const std::string& label, std::string script, FakeWebViews::EvaluateDone done,
                                        const std::string& world) {
        if (!handler) handler = t.web_views.view(label)->spec.on_navigation;
        return plain(label, std::move(script), std::move(done), world);
    };
    run({});
    ASSERT_TRUE(handler);
    struct Case {
        std::string url;
        bool main_frame;
        bool allowed;
    } cases[] = {
        {"https://x.com/compose/post", true, true},
        {"https://mobile.twitter.com/", true, true},
        {"https://t.co/abc", true, true},
        {"https://news.example.org/story", true, false},
        {"https://news.example.org/frame", false, false},
        {"mailto:someone@example.org", true, false},
        {"about:blank", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The third and fourth request fields are passed as fixed values here and are not varied
        // by any case.
        EXPECT_EQ(handler({c.url, c.main_frame, false, true}), c.allowed);
    }
    EXPECT_TRUE(t.browser.opened.empty());
}

// Failures while building the view must end the run before any status poll, and must leave no view
// open.
TEST_F(PosterDriverTest, BuildFailures) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        PostTarget target;
        std::string message;
    } cases[] = {
        {"no main window", [&] { t.window.created = false; }, {Platform::x, "default", UserAgentMode::mobile}, "main window not found"},
        {"a profile that is no plain name", [] {}, {Platform::x, "../up", UserAgentMode::mobile},
         "invalid profile name `../up`: it must be a plain folder name"},
        {"the engine refuses the view", [&] { t.web_views.fail_next = "create:no more views"; },
         {Platform::x, "default", UserAgentMode::mobile}, "no more views"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored before each case, because the first case removes the main window.
        t.window.created = true;
        fresh();
        c.arrange();
        EXPECT_EQ(run({}, {}, c.target), PosterOutcome::failure(c.message, false));
        EXPECT_EQ(page.status_polls, 0);
        EXPECT_TRUE(t.web_views.labels().empty());
    }
}

// A stop requested 10 s into an endless run of waiting statuses must end the run unsuccessfully
// within about a second, long before the 75 s deadline.
TEST_F(PosterDriverTest, AStopEndsTheRun) {
    std::stop_source stop;
    clock.at(1'010'000, [&] { stop.request_stop(); });
    page.idle = {status("waiting")};
    PosterRun request;
    request.text = "x";
    request.target = {Platform::x, "default", UserAgentMode::mobile};
    request.stop = stop.get_token();
    PosterOutcome outcome = run_poster(t.app(), request, clock);
    EXPECT_FALSE(outcome.ok());
    EXPECT_LT(elapsed(), 11'000);
}

}  // namespace
}  // namespace tessaline::testing
