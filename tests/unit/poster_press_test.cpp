// The press handshake between the poster driver and the page, over every way the two can
// interleave: the page stops just before Post, the driver records the press, and only then
// tells that document to press. At most one press per run, whatever is lost on the way.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "posts/poster.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/fake_poster_clock.hpp"
#include "unit/fakes/poster_printers.hpp"

namespace tessaline::testing {
namespace {

using DialogKind = platform::PageDialogKind;
// The failure text expected when the site raises an alert before Post is pressed; three dialog
// cases share it, and the run must then end with an empty trail.
const std::string alert_before_press = R"(the site showed "Something went wrong" before Post was pressed — not posted)";

// The start of every press script the driver sends; take() tells a press from a status poll by
// this prefix and reads the boot from the first quoted text after it.
const std::string press_prefix =
    "window.__qzPoster && typeof window.__qzPoster.press === \"function\" ? window.__qzPoster.press(";

// The page side as the poster script keeps it: each document has a boot of its own and arms
// once its composer is ready; it presses only on a word that names its boot, while armed,
// once. The knobs say what goes wrong where.
class PressingPage {
public:
    struct Knobs {
        int arm_at_poll = 2;                   // the n-th poll of a document finds it armed
        bool presses_itself = false;           // an older script: presses as it arms, no word asked
        bool press_lost = false;               // the press script never reaches the page
        bool reply_lost = false;               // the press runs; its answer never comes
        bool reload_before_press = false;      // a new document has loaded when the press arrives
        bool resumes_after_press = false;      // the site loads a new document right after Post
        bool asks_again = false;               // a page that still says armed once told to press
        bool button_gone = false;              // Post is disabled again when the press arrives
        bool confirms = true;                  // the site confirms a poll after Post
        // Armed polls are counted from the poll after the one that arms. With arm_at_poll 2 and
        // this set to 3, poll 2 arms, polls 3 to 5 count 1 to 3, and poll 6 counts 4 and turns the
        // document to error.
        std::optional<int> armed_error_after{};  // armed this many polls without a press: error
        bool silent_after_press = false;       // no status answers once the press was sent
        std::optional<platform::WebProcessEnd> process_ends_after_press{};
        // Compared with the poll count over all documents, not with the current document's own
        // polls.
        std::optional<int> other_document_fails_at{};  // a new document that fails at this poll
        // The site's dialog, answered at once: raised as the n-th poll in all reaches the page,
        // or by the Post button's own handler as it is pressed.
        std::optional<platform::PageDialogKind> dialog{};
        // Also counted over all documents, and raised before the document advances, so a dialog at
        // poll 2 arrives in the same poll that arms the first document.
        std::optional<int> dialog_at_poll{};
        bool dialog_on_press = false;
    };

    // Every asynchronous evaluation in the fake views comes here. The label is kept so later
    // dialogs and the process end reach the same view, and each world is collected so the tests
    // can check that all scripts ran in one world.
    PressingPage(FakeWebViews& views, FakePosterClock& clock) : m_views(views), m_clock(clock) {
        views.on_evaluate_async = [this](const std::string& label, std::string script, FakeWebViews::EvaluateDone done,
                                         const std::string& world) {
            m_label = label;
            worlds.insert(world);
            return take(script, std::move(done));
        };
    }

    Knobs knobs;
    std::vector<std::string> trail;  // "record", "press b1 -> true", "press b1 lost", ...
    int presses = 0;                 // presses of Post that the site took
    // Counts every press script that arrives, lost ones included, whereas presses counts only real
    // presses, including those the page makes by itself.
    int press_scripts = 0;
    std::set<std::string> worlds;

    // The fixture keeps one page for all cases, so each case must reset it first; the new document
    // always starts as b1.
    void reset(Knobs k) {
        knobs = k;
        trail.clear();
        presses = 0;
        press_scripts = 0;
        worlds.clear();
        m_docs = 0;
        m_polls_total = 0;
        m_silent = false;
        new_document();
    }

private:
    // One loaded document. Its state runs waiting, armed, posting, posted, or moves to error.
    // clicked means Post was pressed in this document, or that the document resumed after a press.
    struct Doc {
        std::string boot;
        std::string state = "waiting";
        std::string message;
        bool clicked = false;
        int polls = 0;
        int armed_polls = 0;
        int polls_since_press = 0;
    };

    // Boots are numbered in load order, b1, b2 and so on. A resumed document starts as posting and
    // clicked with no polls since the press, so it needs two more polls before it confirms.
    void new_document(bool resumed = false) {
        m_doc = Doc{};
        m_doc.boot = fmt::format("b{}", ++m_docs);
        if (resumed) {
            m_doc.state = "posting";
            m_doc.message = "resumed after navigation";
            m_doc.clicked = true;
        }
    }

    // Any kind other than leave or confirm gets the alert text. The expectation checks that the
    // fake views took the dialog for the current view.
    void raise_dialog() {
        if (!knobs.dialog) return;
        std::string text = *knobs.dialog == DialogKind::leave     ? "Leave site?"
                           : *knobs.dialog == DialogKind::confirm ? "Discard the draft?"
                                                                  : "Something went wrong";
        EXPECT_TRUE(m_views.raise_dialog(m_label, {*knobs.dialog, text}));
    }

    // The only place presses goes up, so press counts also cover presses the page makes by itself.
    // The dialog is raised before the state changes, as a button handler would raise it.
    void press_post() {
        ++presses;
        if (knobs.dialog_on_press) raise_dialog();
        m_doc.clicked = true;
        m_doc.state = "posting";
        m_doc.message = "clicked post";
        // The document goes back to armed and unclicked, so later polls still say armed. The
        // driver must not press again, and the case expects one press.
        if (knobs.asks_again) {
            m_doc.state = "armed";
            m_doc.clicked = false;
        }
        if (knobs.resumes_after_press) new_document(true);
    }

    // The poster script's `press`.
    std::string press(const std::string& boot) {
        // A press meant for an earlier document is refused. Already clicked answers true without
        // pressing again, so a repeated press word can never press twice.
        if (boot != m_doc.boot) return "false";
        if (m_doc.clicked) return "true";
        if (m_doc.state != "armed") return "false";
        if (knobs.button_gone) {
            m_doc.state = "error";
            m_doc.message = "the Post button was no longer enabled — not posted";
            return "false";
        }
        press_post();
        return "true";
    }

    // One status poll. The else-if chain means the poll that arms does not count as an armed poll,
    // and posting confirms on the second poll after the press: the first poll after it still
    // reports posting.
    void advance_document() {
        ++m_doc.polls;
        ++m_polls_total;
        if (knobs.dialog_at_poll == m_polls_total) raise_dialog();
        // The failing document replaces the current one and the poll returns before any arming, so
        // the driver sees a new boot already in error.
        if (knobs.other_document_fails_at && m_polls_total == *knobs.other_document_fails_at) {
            new_document();
            m_doc.state = "error";
            m_doc.message = "composer not found";
            return;
        }
        if (m_doc.state == "waiting" && m_doc.polls >= knobs.arm_at_poll) {
            m_doc.state = "armed";
            m_doc.message = "Post is ready to be pressed";
            if (knobs.presses_itself) press_post();
        } else if (m_doc.state == "armed" && m_doc.clicked == false) {
            if (knobs.armed_error_after && ++m_doc.armed_polls > *knobs.armed_error_after) {
                m_doc.state = "error";
                m_doc.message = "the program never asked to press Post — not posted";
            }
        } else if (m_doc.state == "posting" && knobs.confirms && ++m_doc.polls_since_press > 1) {
            m_doc.state = "posted";
            m_doc.message = "posted at 10:00:00";
        }
    }

    // When silent, the poll is taken but done is never called, so the driver gets no answer.
    // Otherwise the status is four JSON fields, with clicked as a bare boolean.
    bool take(const std::string& script, FakeWebViews::EvaluateDone done) {
        if (script == status_poll_script) {
            if (m_silent) return true;
            advance_document();
            done(fmt::format(R"({{"state":"{}","message":"{}","boot":"{}","clicked":{}}})", m_doc.state, m_doc.message,
                             m_doc.boot, m_doc.clicked ? "true" : "false"));
            return true;
        }
        if (script.rfind(press_prefix, 0) == 0) {
            ++press_scripts;
            size_t open = script.find('"', press_prefix.size());
            // Takes the text between the first quote after the prefix and the next quote; for the
            // plain boots used here, such as b1, that is the whole boot.
            std::string boot = script.substr(open + 1, script.find('"', open + 1) - open - 1);
            if (knobs.silent_after_press) m_silent = true;
            // The page goes silent at once, and the process end comes 100 ms later on the fake
            // clock, so no status answer arrives in between.
            if (knobs.process_ends_after_press) {
                m_silent = true;
                m_clock.at(m_clock.now_ms() + 100,
                           [this] { m_views.end_process(m_label, *knobs.process_ends_after_press); });
            }
            // A lost press leaves the document untouched and never answers.
            if (knobs.press_lost) {
                trail.push_back("press " + boot + " lost");
                return true;
            }
            // The reload happens only while b1 is the sole document, so the press for b1 is
            // refused and the driver's later press for b2 gets through.
            if (knobs.reload_before_press && m_docs == 1) new_document();
            std::string answer = press(boot);
            // The press has already run here; only its answer is withheld.
            if (knobs.reply_lost) {
                trail.push_back("press " + boot + " unanswered");
                return true;
            }
            trail.push_back("press " + boot + " -> " + answer);
            done(answer);
            return true;
        }
        // Any other script fails the test, and the false return reports it as not taken.
        ADD_FAILURE() << "unexpected script " << script.substr(0, 80);
        return false;
    }

    FakeWebViews& m_views;
    FakePosterClock& m_clock;
    std::string m_label;
    Doc m_doc;
    int m_docs = 0;
    int m_polls_total = 0;
    bool m_silent = false;
};

class PosterPressTest : public ::testing::Test {
protected:
    // Clears the variable named by show_poster_variable, so no run depends on how it is set
    // outside the test.
    void SetUp() override {
        t.window.created = true;
        unsetenv(show_poster_variable);
    }

    // record_press writes into the page's own trail, so one list shows whether the record came
    // before the press. A non-empty record_fails makes the record throw.
    PosterOutcome run(bool check = false) {
        PosterRun request;
        request.text = "hello";
        request.target = {Platform::x, "default", UserAgentMode::mobile};
        request.check = check;
        request.record_press = [this] {
            page.trail.push_back("record");
            if (!record_fails.empty()) throw Error(record_fails);
        };
        return run_poster(t.app(), request, clock);
    }

    TestApp t;
    FakePosterClock clock;
    // Declared after t and clock because its constructor hooks t.web_views and keeps the clock.
    PressingPage page{t.web_views, clock};
    std::string record_fails;
};

TEST_F(PosterPressTest, EveryInterleavingPressesAtMostOnce) {
    using K = PressingPage::Knobs;
    const auto posted = PosterOutcome::success("posted at 10:00:00");
    // The timeout for a run whose press went through: it counts as clicked, and its message says
    // the site never confirmed.
    const auto unconfirmed = timeout_outcome(true, false);
    // Where the page presses by itself, the expected trail holds only the record and no press
    // script, and a failing record still ends as posted. Dialogs before the press end the run with
    // an empty trail, except a leave box.
    struct Case {
        std::string what;
        K knobs;
        std::string record_fails;
        PosterOutcome outcome;
        std::vector<std::string> trail;
        int presses;
    } cases[] = {
        {"the press is recorded, then made", {}, "", posted, {"record", "press b1 -> true"}, 1},
        {"the record cannot be saved: Post is never pressed", {}, "disk full",
         PosterOutcome::failure("Post was not pressed, since the press could not be recorded: disk full", false),
         {"record"}, 0},
        {"the press's answer is lost, the site confirms", {.reply_lost = true}, "", posted,
         {"record", "press b1 unanswered"}, 1},
        {"the press's answer is lost, then the page", {.reply_lost = true, .silent_after_press = true}, "",
         unconfirmed, {"record", "press b1 unanswered"}, 1},
        {"the press script is lost, the page gives up waiting", {.press_lost = true, .armed_error_after = 3}, "",
         PosterOutcome::failure("the program never asked to press Post — not posted", false),
         {"record", "press b1 lost"}, 0},
        {"the press script is lost, the page is lost too", {.press_lost = true, .silent_after_press = true}, "",
         unconfirmed, {"record", "press b1 lost"}, 0},
        {"the press script is lost, a later document fails", {.press_lost = true, .other_document_fails_at = 4}, "",
         PosterOutcome::failure("composer not found", true), {"record", "press b1 lost"}, 0},
        {"a new document loaded between the steps", {.reload_before_press = true}, "", posted,
         {"record", "press b1 -> false", "press b2 -> true"}, 1},
        {"the page asks again after the press", {.asks_again = true}, "", unconfirmed, {"record", "press b1 -> true"}, 1},
        {"the press is lost and the page asks again", {.press_lost = true}, "", unconfirmed, {"record", "press b1 lost"},
         0},
        {"the site goes to a new document after Post", {.resumes_after_press = true}, "", posted,
         {"record", "press b1 -> true"}, 1},
        {"Post is disabled again when the press arrives", {.button_gone = true}, "",
         PosterOutcome::failure("the Post button was no longer enabled — not posted", false),
         {"record", "press b1 -> false"}, 0},
        {"an older script presses by itself", {.presses_itself = true}, "", posted, {"record"}, 1},
        {"an older script presses by itself, and the record fails", {.presses_itself = true}, "disk full", posted,
         {"record"}, 1},
        {"the site never confirms the press", {.confirms = false}, "", unconfirmed, {"record", "press b1 -> true"}, 1},
        {"the web process ends after the press",
         {.reply_lost = true, .process_ends_after_press = platform::WebProcessEnd::crashed}, "",
         PosterOutcome::failure("the composer's web process ended (crashed)", true),
         {"record", "press b1 unanswered"}, 1},
        {"the web process ends while the press is on its way",
         {.press_lost = true, .process_ends_after_press = platform::WebProcessEnd::out_of_memory}, "",
         PosterOutcome::failure("the composer's web process ended (out of memory)", true), {"record", "press b1 lost"},
         0},
        // The site's dialogs, each answered at once. One that says something before the press
        // ends the run with nothing recorded or pressed; after the press the run goes on.
        {"an alert while the composer is built", {.dialog = DialogKind::alert, .dialog_at_poll = 1}, "",
         PosterOutcome::failure(alert_before_press, false), {}, 0},
        {"an alert as the page arms", {.dialog = DialogKind::alert, .dialog_at_poll = 2}, "",
         PosterOutcome::failure(alert_before_press, false), {}, 0},
        {"a confirm as the page arms", {.dialog = DialogKind::confirm, .dialog_at_poll = 2}, "",
         PosterOutcome::failure(R"(the site showed "Discard the draft?" before Post was pressed — not posted)", false),
         {}, 0},
        {"a leave box before the press changes nothing", {.dialog = DialogKind::leave, .dialog_at_poll = 1}, "", posted,
         {"record", "press b1 -> true"}, 1},
        {"an alert as Post is pressed, then the site confirms",
         {.dialog = DialogKind::alert, .dialog_on_press = true}, "", posted, {"record", "press b1 -> true"}, 1},
        {"an alert as Post is pressed, and the site never confirms",
         {.confirms = false, .dialog = DialogKind::alert, .dialog_on_press = true}, "",
         PosterOutcome::failure(
             R"(Post was pressed but the site never confirmed; the site showed "Something went wrong")", true),
         {"record", "press b1 -> true"}, 1},
        {"an alert as an older script presses by itself",
         {.presses_itself = true, .dialog = DialogKind::alert, .dialog_on_press = true}, "", posted, {"record"}, 1},
        {"a leave box as the site goes to a new document after Post",
         {.resumes_after_press = true, .dialog = DialogKind::leave, .dialog_on_press = true}, "", posted,
         {"record", "press b1 -> true"}, 1},
        {"an alert while the press's answer is lost, and then the page",
         {.reply_lost = true, .silent_after_press = true, .dialog = DialogKind::alert, .dialog_on_press = true}, "",
         PosterOutcome::failure(
             R"(Post was pressed but the site never confirmed; the site showed "Something went wrong")", true),
         {"record", "press b1 unanswered"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake clock carries time and scheduled calls such as the process end, so each case
        // needs a fresh one.
        clock = FakePosterClock();
        page.reset(c.knobs);
        record_fails = c.record_fails;
        EXPECT_EQ(run(), c.outcome);
        EXPECT_EQ(page.trail, c.trail);
        EXPECT_EQ(page.presses, c.presses);
        // The invariant checked on its own, apart from each case's exact count.
        EXPECT_LE(page.presses, 1);
        EXPECT_EQ(page.worlds, std::set<std::string>{poster_world});
        // Whatever the outcome, the run must leave no view open.
        EXPECT_TRUE(t.web_views.labels().empty()) << "the view is closed";
    }
}

// In check mode the page arms at the first poll and errors after two more armed polls. The driver
// neither records nor sends a press script, so the outcome is the page's own error.
TEST_F(PosterPressTest, ACheckNeverPresses) {
    page.reset({.arm_at_poll = 1, .armed_error_after = 2});
    EXPECT_EQ(run(true), PosterOutcome::failure("the program never asked to press Post — not posted", false));
    EXPECT_TRUE(page.trail.empty());
    EXPECT_EQ(page.press_scripts, 0);
}

// The cases accept names of letters, digits, '-' and '_' up to 64 characters, and reject 65
// characters, a space, a quote, a non-ASCII letter and an embedded NUL. Both creating a view and
// evaluating in a world check the name.
TEST(ScriptWorlds, ANameIsPlainText) {
    struct Case {
        std::string world;
        bool accepted;
    } cases[] = {
        {"tessaline-poster", true}, {"w_1", true},           {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
        {"a b", false},             {"poster\"); x(", false}, {"wörld", false},           {std::string("a\0b", 3), false},
    };
    FakeWebViews views;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.world);
        platform::WebViewSpec spec;
        // Only accepted names add a view, so the size of labels() gives each successful create a
        // label not yet used.
        spec.label = "post-" + std::to_string(views.labels().size());
        spec.script_world = c.world;
        auto done = [](Result<std::string>) {};
        if (c.accepted) {
            EXPECT_NO_THROW(views.create(spec));
            EXPECT_TRUE(views.evaluate_async(spec.label, "1", done, c.world));
        } else {
            EXPECT_THROW(views.create(spec), Error);
            EXPECT_THROW(views.evaluate_async("post-x", "1", done, c.world), Error);
        }
    }
}

TEST_F(PosterPressTest, ThePressNamesItsDocumentAsData) {
    // A boot is the page's text: quotes, a script end and line separators stay inside the string.
    struct Case {
        std::string boot;
        std::string literal;
    } cases[] = {
        {"b1", R"("b1")"},
        {"\"); alert(1); (\"</script>\u2028", R"("\"); alert(1); (\"</script>\u2028")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boot);
        EXPECT_EQ(press_script(c.boot), press_prefix + c.literal + ") === true : false");
    }
}

}  // namespace
}  // namespace tessaline::testing
