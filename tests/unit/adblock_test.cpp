#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/ranges.h>
#include <sys/stat.h>

#include "adblock/adblock.hpp"
#include "columns/column_webviews.hpp"
#include "lib/log.hpp"
#include "lib/files.hpp"
#include "lib/resources.hpp"
#include "rules/rules_bundle.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/wait_until.hpp"

namespace tessaline::testing {
namespace {

// Starts from a copy of the built-in snapshot and replaces only the version and the two list
// files, so two snapshots made here differ in nothing but those three values.
RulesSnapshotPtr lists_snapshot(const std::string& easylist, const std::string& easyprivacy, uint64_t version = 1) {
    auto s = std::make_shared<RulesSnapshot>(*built_in_rules());
    s->version = version;
    s->files["adblock/easylist.txt"] = std::make_shared<const std::string>(easylist);
    s->files["adblock/easyprivacy.txt"] = std::make_shared<const std::string>(easyprivacy);
    return s;
}

TEST(AdblockFingerprint, Vectors) {
    // The expected strings are fixed outputs of lists_fingerprint. Any change to how it hashes
    // fails these cases, and a change to the embedded list files fails the last two.
    EXPECT_EQ(lists_fingerprint(*lists_snapshot("", "")), "tessaline-adblock-e0fc9df36f14fcd0");
    EXPECT_EQ(lists_fingerprint(*lists_snapshot("||a.com^", "##.x")), "tessaline-adblock-dbc1de34cc4c42b6");
    EXPECT_EQ(lists_fingerprint(*built_in_rules()), "tessaline-adblock-bc9bf6685c48d2ed");
    // The built-in snapshot keeps no list texts; given the same texts, a snapshot hashes the same.
    auto same = lists_snapshot(embedded_file("adblock/easylist.txt").value(), embedded_file("adblock/easyprivacy.txt").value());
    EXPECT_EQ(lists_fingerprint(*same), "tessaline-adblock-bc9bf6685c48d2ed");
}

// Checks the hash byte by byte. a is 25 bytes and b is 16, so the loop makes 41 pairs of lists,
// and each pair differs from the base in exactly one byte.
TEST(AdblockFingerprint, AnyChangedByteChangesIt) {
    std::string a = "||ads.example^\n##.banner\n", b = "@@||ok.example^\n";
    std::string base = lists_fingerprint(*lists_snapshot(a, b));
    EXPECT_EQ(lists_fingerprint(*lists_snapshot(a, b, 99)), base);  // the version is not part of it
    for (size_t i = 0; i < a.size() + b.size(); ++i) {
        std::string a2 = a, b2 = b;
        // Maps one index over both strings: i below 25 picks a byte of a, and i = 25 picks b[0],
        // the first '@'.
        char& c = i < a.size() ? a2[i] : b2[i - a.size()];
        // XOR with 0x20 flips one bit, so the byte always changes. For example '@' (0x40) becomes
        // '`' (0x60) and '\n' becomes '*'.
        c = static_cast<char>(c ^ 0x20);
        SCOPED_TRACE(i);
        EXPECT_NE(lists_fingerprint(*lists_snapshot(a2, b2)), base);
    }
    // Moving text from one list to the other is another pair of lists.
    EXPECT_NE(lists_fingerprint(*lists_snapshot("ab", "")), lists_fingerprint(*lists_snapshot("a", "b")));
}

// A TestApp whose conversion is a fake that counts its runs and can be held at a gate.
struct Harness {
    // Routing the App's main thread to `main` means only this test thread, when it pumps, runs
    // jobs posted for the main thread.
    Harness() {
        t->services().main_thread = &main;
        // The fake converter counts each run, then blocks while `held` is set, then returns either
        // a Failure with fail_conversion or rule_count rules with an empty JSON rule list. It
        // captures this, so no conversion may outlive the Harness.
        t->state<AdblockState>().data.lock()->converter = [this](const RulesSnapshot&, std::stop_token) {
            std::unique_lock l(mutex);
            ++conversions;
            // The wait uses a predicate, so a release that came before the wait, or a spurious
            // wakeup, cannot leave the converter blocked.
            cv.wait(l, [&] { return !held; });
            if (fail_conversion) return FilterConversion{Failure{*fail_conversion}};
            return FilterConversion{ConvertedFilters{rule_count, "[]"}};
        };
    }
    ~Harness() {
        // Without this release, a conversion still held at the gate would never report, and the
        // wait below would fail after its 10 s.
        release();
        // Converter threads hold the App; let every one of them report first.
        EXPECT_TRUE(wait_until([&] { return status()["state"] != "compiling"; }));
    }

    void hold() {
        std::lock_guard l(mutex);
        held = true;
    }
    // `held` is cleared under the mutex before the notify, so a converter that checks the
    // predicate sees the cleared flag and cannot miss the wakeup.
    void release() {
        {
            std::lock_guard l(mutex);
            held = false;
        }
        cv.notify_all();
    }
    int conversion_count() {
        std::lock_guard l(mutex);
        return conversions;
    }

    // Writes the state directly under the data lock and compiles nothing. Tests use it to set a
    // starting point. `installed` is the fingerprint of the lists that the installed filter was
    // built from.
    void set_state(FilterState s, std::optional<std::string> installed = {}, uint64_t rules = 0,
                   std::optional<std::string> message = {}) {
        auto l = t->state<AdblockState>().data.lock();
        l->state = s;
        l->installed = std::move(installed);
        l->rules = rules;
        l->message = std::move(message);
    }

    Json status() { return adblock_status(t.app()); }
    // The fingerprint of the lists now in use, which is the name that a fresh compilation is
    // stored under.
    std::string active() { return lists_fingerprint(*current_rules(t.app())); }

    // Pumps the main thread until `done` holds.
    bool wait_until(const std::function<bool()>& done) {
        // Pumps the queued main thread on each round, so outcomes and waiters posted by converter
        // threads run here, on the test thread. It polls every 1 ms and gives up after 10 s.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            main.pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool settled() {
        return wait_until([&] { return status()["state"] != "compiling"; });
    }

    // Each event as "state rules[: message]".
    std::vector<std::string> events() {
        // Rebuilds the history of every adblock event from its payload. For example a ready event
        // with 42 rules becomes "ready 42", and a failure adds ": " and the message.
        std::vector<std::string> out;
        for (auto& e : t.web_views.events_named("corkboard://adblock")) {
            Json j = Json::parse(e.payload);
            std::string s = j["state"].get<std::string>() + " " + std::to_string(j["rules"].get<uint64_t>());
            if (j.contains("message")) s += ": " + j["message"].get<std::string>();
            out.push_back(s);
        }
        return out;
    }

    // Each waiter records its name in the order it ran and fails the test if the App calls it off
    // the main thread.
    std::function<void(AppServices&)> waiter(const std::string& name) {
        return [this, name](AppServices& app) {
            EXPECT_TRUE(app.main_thread().is_current());
            std::lock_guard l(mutex);
            ran.push_back(name);
        };
    }
    std::vector<std::string> ran_waiters() {
        std::lock_guard l(mutex);
        return ran;
    }

    QueuedMainThread main;  // outlives the App, which closes it while it goes away
    TestApp t;
    // When set, every conversion fails with this message. When unset, each conversion succeeds
    // with rule_count rules.
    std::optional<std::string> fail_conversion;
    uint64_t rule_count = 42;

private:
    // Guards the run count, the gate and the waiter log, which converter threads and the test
    // thread share.
    std::mutex mutex;
    std::condition_variable cv;
    int conversions = 0;
    bool held = false;
    std::vector<std::string> ran;
};

// Used as the installed fingerprint of lists other than the active ones, which makes a ready state
// out of date.
const std::string old_lists = "tessaline-adblock-0000000000000001";

TEST(Adblock, StartsIdleAndAnswersTheStatusInKeyOrder) {
    Harness h;
    auto reply = h.t.call("get_adblock");
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    // Compared as exact text, so the order of keys in the reply is part of what is checked.
    EXPECT_EQ(reply.json_text,
              R"({"supported":true,"enabled":true,"state":"idle","rules":0,"lists":["EasyList","EasyPrivacy"]})");
}

TEST(Adblock, WhenReadyByStartState) {
    struct Case {
        const char* name;
        FilterState start;
        bool installed_active;  // the installed result is for the active lists
        std::optional<std::string> conversion_failure;
        std::string webkit_failure;
        std::vector<std::string> events;
        std::string state;
        uint64_t rules;
        int conversions;
    };
    // Reading one row: "ready for older lists compiles" starts ready with 7 rules under old_lists.
    // The first event still reports those 7 rules while compiling, then "ready 42" follows, after
    // one conversion.
    std::vector<Case> cases = {
        {"idle compiles", FilterState::idle, false, {}, "", {"compiling 0", "ready 42"}, "ready", 42, 1},
        {"failed compiles again, message cleared", FilterState::failed, false, {}, "",
         {"compiling 0", "ready 42"}, "ready", 42, 1},
        {"ready for the active lists runs at once", FilterState::ready, true, {}, "", {}, "ready", 7, 0},
        {"ready for older lists compiles", FilterState::ready, false, {}, "", {"compiling 7", "ready 42"}, "ready", 42,
         1},
        {"a failed conversion", FilterState::idle, false, "boom", "", {"compiling 0", "failed 0: boom"}, "failed", 0,
         1},
        {"WebKit refusing the rules", FilterState::idle, false, {}, "bad rule",
         {"compiling 0", "failed 0: could not compile the filter rules: bad rule"}, "failed", 0, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fail_conversion = c.conversion_failure;
        h.t.filters.fail = c.webkit_failure;
        std::string fp = h.active();
        // Ready starts install 7 rules, either for the active lists or for old_lists. The failed
        // start leaves a message, which a successful compile must clear.
        if (c.start == FilterState::ready) h.set_state(c.start, c.installed_active ? fp : old_lists, 7);
        else if (c.start == FilterState::failed) h.set_state(c.start, {}, 0, "earlier failure");
        when_adblock_ready(h.t.app(), h.waiter("w"));
        ASSERT_TRUE(h.wait_until([&] { return h.ran_waiters().size() == 1; }));
        EXPECT_EQ(h.status()["state"], c.state);
        EXPECT_EQ(h.status()["rules"], c.rules);
        EXPECT_EQ(h.conversion_count(), c.conversions);
        EXPECT_EQ(h.events(), c.events);
        if (c.state == "ready" && c.conversions) {
            // Exactly one filter was handed to the fake WebKit, under the stored name of the
            // active lists.
            EXPECT_EQ(h.t.filters.compiled, std::vector<std::string>{stored_filter_name(fp)});
            // The record is written on the pool for blocking work.
            fs::path record = h.t.dir() / "adblock" / (stored_filter_name(fp) + ".rules");
            // The record holds the rule count as decimal text, the same text that the reuse test
            // below reads back.
            EXPECT_TRUE(h.wait_until([&] { return read_file_if_exists(record) == "42"; }));
        }
    }
}

TEST(Adblock, WaitersQueuedDuringOneCompilationRunInOrderAfterIt) {
    Harness h;
    // While the gate is held, both waiters must queue behind a single conversion, and no second
    // conversion may start.
    h.hold();
    when_adblock_ready(h.t.app(), h.waiter("first"));
    when_adblock_ready(h.t.app(), h.waiter("second"));
    EXPECT_EQ(h.status()["state"], "compiling");
    // Runs everything queued so far. The waiters must still wait, because the compilation has no
    // outcome yet.
    h.main.pump();
    EXPECT_TRUE(h.ran_waiters().empty());
    h.release();
    ASSERT_TRUE(h.wait_until([&] { return h.ran_waiters().size() == 2; }));
    EXPECT_EQ(h.ran_waiters(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(h.conversion_count(), 1);
    EXPECT_EQ(h.events(), (std::vector<std::string>{"compiling 0", "ready 42"}));
}

TEST(Adblock, StoredFilterIsReusedOnlyForTheSameListsAndConverter) {
    struct Case {
        const char* name;
        std::string stored_as;  // the name the store holds the filter and its record under
        bool stored;            // the engine's store still has the compiled filter
        std::string record;
        int conversions;
        uint64_t rules;
        bool fifo = false;  // a FIFO stands in the record's place
    };
    const std::string fp = lists_fingerprint(*built_in_rules());
    const std::string older_revision = fp;  // before the name carried the converter's revision
    // The rows show what reuse needs: the right name, the filter still in the store, and a
    // readable record. With all three, the 1234 rules come from the record and nothing is
    // converted. When any one is missing, the fake converts again and reports 42 rules.
    std::vector<Case> cases = {
        {"record and stored filter", stored_filter_name(fp), true, "1234", 0, 1234},
        {"record without a stored filter", stored_filter_name(fp), false, "1234", 1, 42},
        {"unreadable record", stored_filter_name(fp), true, "12x", 1, 42},
        {"an older converter's filter", older_revision, true, "1234", 1, 42},
        {"an older revision's filter", fp + "-r1", true, "1234", 1, 42},
        {"older lists' filter", stored_filter_name(old_lists), true, "1234", 1, 42},
        // Reading it would hold the main thread for good.
        {"a FIFO for a record", stored_filter_name(fp), true, "", 1, 42, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_EQ(h.active(), fp);
        fs::path folder = h.t.dir() / "adblock";
        fs::create_directories(folder);
        // mkfifo returns 0 on success. The records check below counts only regular files under the
        // same name, so that case passes only once a regular record has taken the FIFO's place.
        if (c.fifo) ASSERT_EQ(::mkfifo((folder / (c.stored_as + ".rules")).c_str(), 0644), 0);
        else write_file(folder / (c.stored_as + ".rules"), c.record);
        // Puts the name into the fake engine store, as if WebKit still held a filter compiled
        // under it.
        if (c.stored) h.t.filters.stored.insert(c.stored_as);
        when_adblock_ready(h.t.app(), h.waiter("w"));
        ASSERT_TRUE(h.wait_until([&] { return h.ran_waiters().size() == 1; }));
        EXPECT_EQ(h.conversion_count(), c.conversions);
        EXPECT_EQ(h.status()["state"], "ready");
        EXPECT_EQ(h.status()["rules"], c.rules);
        // Only the filter in use is left, in the store and among the records.
        EXPECT_EQ(h.t.filters.stored, std::set<std::string>{stored_filter_name(fp)});
        // The folder is tidied, and the record written, on the pool for blocking work.
        auto records = [&] {
            std::set<std::string> out;
            // Only regular files count, so the leftover names of other cases, and the FIFO itself,
            // have to be removed or replaced for the sets to match.
            for (auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file()) out.insert(entry.path().filename().string());
            return out;
        };
        EXPECT_TRUE(h.wait_until([&] { return records() == std::set<std::string>{stored_filter_name(fp) + ".rules"}; }))
            << fmt::format("{}", fmt::join(records(), ", "));
    }
}

TEST(Adblock, ReconcileByState) {
    struct Case {
        const char* name;
        bool enabled;
        FilterState start;
        bool installed_active;
        std::optional<std::string> failure;
        std::string state;
        uint64_t rules;
        std::optional<std::string> message;
        int conversions;
    };
    // The fifth row starts ready with 7 rules under old_lists, and the refresh fails with "boom".
    // The state stays ready with the 7 rules, and the message becomes "update not applied: boom".
    std::vector<Case> cases = {
        {"off does nothing", false, FilterState::ready, false, {}, "ready", 7, {}, 0},
        {"idle does nothing", true, FilterState::idle, false, {}, "idle", 0, {}, 0},
        {"unchanged lists start nothing", true, FilterState::ready, true, {}, "ready", 7, {}, 0},
        {"changed lists recompile", true, FilterState::ready, false, {}, "ready", 42, {}, 1},
        {"a failed refresh keeps the installed result", true, FilterState::ready, false, "boom", "ready", 7,
         "update not applied: boom", 1},
        {"a failed state recompiles", true, FilterState::failed, false, {}, "ready", 42, {}, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fail_conversion = c.failure;
        h.t->state<AdblockState>().enabled = c.enabled;
        // An idle start keeps the state that a new Harness already has, with nothing installed.
        if (c.start != FilterState::idle) h.set_state(c.start, c.installed_active ? h.active() : old_lists, 7);
        reconcile_adblock(h.t.app());
        // A compilation ends with one event; none starts otherwise.
        ASSERT_TRUE(h.wait_until([&] { return h.events().size() == static_cast<size_t>(c.conversions); }));
        EXPECT_EQ(h.conversion_count(), c.conversions);
        Json s = h.status();
        EXPECT_EQ(s["state"], c.state);
        EXPECT_EQ(s["rules"], c.rules);
        // An absent message compares as nullopt, so a row without a message also checks that no
        // message was set.
        EXPECT_EQ(s.contains("message") ? std::optional<std::string>(s["message"]) : std::nullopt, c.message);
    }
}

TEST(Adblock, ReconcileDuringACompilationLooksAgainAfterIt) {
    Harness h;
    // The gate keeps the first compilation running while the lists change and the reconcile
    // arrives.
    h.hold();
    when_adblock_ready(h.t.app(), h.waiter("columns"));
    // The lists change while the first compilation runs.
    set_active_rules(h.t.app(), lists_snapshot("||changed.example^", ""));
    reconcile_adblock(h.t.app());
    h.release();
    // The first compilation ends for lists that are no longer active, so a second one must follow.
    // `compiled` lists every filter name that was handed to the fake WebKit.
    ASSERT_TRUE(h.wait_until([&] { return h.t.filters.compiled.size() == 2 && h.status()["state"] == "ready"; }));
    EXPECT_EQ(h.conversion_count(), 2);
    EXPECT_EQ(h.t.filters.compiled.back(), stored_filter_name(h.active()));
    // The waiter runs once, after everything is done, and not once per compilation.
    EXPECT_EQ(h.ran_waiters(), std::vector<std::string>{"columns"});
}

TEST(Adblock, AnOutdatedOutcomeDoesNotReplaceTheActiveResult) {
    Harness h;
    h.set_state(FilterState::ready, h.active(), 9);
    // The arguments are the fingerprint, the outcome and the refresh flag. Neither of these two
    // fingerprints is the active one, so their success and their failure are both dropped without
    // an event.
    finish_filter_compile(h.t.app(), "tessaline-adblock-00000000000000aa", uint64_t{5}, true);
    finish_filter_compile(h.t.app(), "tessaline-adblock-00000000000000bb", Failure{"late"}, true);
    EXPECT_EQ(h.status()["rules"], 9);
    EXPECT_FALSE(h.status().contains("message"));
    EXPECT_TRUE(h.events().empty());
    // An outcome for the active lists is always taken.
    finish_filter_compile(h.t.app(), h.active(), uint64_t{11}, false);
    EXPECT_EQ(h.status()["rules"], 11);
}

TEST(Adblock, FailureWithoutTheRefreshFlagClearsTheResult) {
    Harness h;
    // A compiling state with 3 rules left from old_lists. A failure that is not a refresh drops
    // those rules, so the rule count reports 0.
    h.set_state(FilterState::compiling, old_lists, 3);
    finish_filter_compile(h.t.app(), h.active(), Failure{"main thread unavailable: gone"}, false);
    EXPECT_EQ(to_compact(h.status()), R"({"supported":true,"enabled":true,"state":"failed","rules":0,)"
                                      R"("lists":["EasyList","EasyPrivacy"],"message":"main thread unavailable: gone"})");
    EXPECT_EQ(h.events(), std::vector<std::string>{"failed 0: main thread unavailable: gone"});
}

TEST(Adblock, MainThreadGoneWhenStarting) {
    Harness h;
    // A closed main thread means no conversion can hand back its outcome. The state fails at once
    // with the message below, and the waiter still runs on this thread, which is the main one.
    h.main.open = false;
    when_adblock_ready(h.t.app(), h.waiter("w"));
    EXPECT_EQ(h.status()["state"], "failed");
    EXPECT_EQ(h.status()["message"], "main thread unavailable: the event loop has ended");
    EXPECT_EQ(h.ran_waiters(), std::vector<std::string>{"w"});
}

// Waiters are promised the main thread, also when the compilation cannot even start.
TEST(Adblock, WaitersNeverRunOffTheMainThread) {
    struct Case {
        const char* name;
        bool main_thread_open;
        std::vector<std::string> ran;
    } cases[] = {
        {"asked from a command's thread", true, {"w"}},
        {"asked from a command's thread after the event loop ended: dropped", false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.main.open = c.main_thread_open;
        // Called from another thread, as a command would call it. The waiter may run only through
        // the main thread's queue, and is dropped when that queue is closed.
        std::thread command([&] { when_adblock_ready(h.t.app(), h.waiter("w")); });
        command.join();
        if (c.main_thread_open) {
            ASSERT_TRUE(h.wait_until([&] { return h.ran_waiters().size() == 1; }));
        } else {
            // A pump runs anything that was queued. With the loop closed, nothing was queued, so
            // the waiter must stay unrun.
            h.main.pump();
            EXPECT_EQ(h.status()["message"], "main thread unavailable: the event loop has ended");
        }
        EXPECT_EQ(h.ran_waiters(), c.ran);
    }
}

// Log lines with the thread that wrote each.
struct ThreadedLog {
    // Function-local statics let `sink`, passed as a plain function, reach the lines. Every
    // ThreadedLog in the process shares them.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<std::thread::id, std::string>>& lines() {
        static std::vector<std::pair<std::thread::id, std::string>> v;
        return v;
    }
    static void sink(std::string_view line) {
        std::lock_guard l(mutex());
        lines().emplace_back(std::this_thread::get_id(), std::string(line));
    }
    // Sends info lines of tessaline_lib to the sink for as long as the object lives. The
    // destructor turns logging off.
    ThreadedLog() { log::install(log::Filter::parse("tessaline_lib=info"), false, &sink); }
    ~ThreadedLog() { log::install(log::Filter::parse("off"), false); }
    std::optional<std::thread::id> writer_of(const std::string& part) {
        std::lock_guard l(mutex());
        for (auto& [thread, line] : lines())
            if (line.find(part) != std::string::npos) return thread;
        return std::nullopt;
    }
};

// After a compile the main thread only records the outcome: the rule-count record and the
// board that the restored columns save are written, flushed and renamed on the blocking pool.
// Both writes are made to fail, so that each says in the log which thread made it.
TEST(Adblock, TheFilesAfterACompileAreWrittenOffTheMainThread) {
    Harness h;
    h.t.window.created = true;
    // A directory sits where each write's temporary file goes ("<name>.rules.part" and
    // "corkboard.json.tmp"). Opening it as a file fails, so each write logs its failure from the
    // thread that made it.
    fs::create_directories(h.t.dir() / "adblock" / (stored_filter_name(h.active()) + ".rules.part"));
    fs::create_directories(h.t.dir() / "corkboard.json.tmp");
    ThreadedLog log;
    // After the compile, the waiter restores the columns, and the board it saves is the second of
    // the two writes.
    when_adblock_ready(h.t.app(), [](AppServices& app) { restore_column_webviews(app); });
    ASSERT_TRUE(h.wait_until([&] {
        return log.writer_of("could not record the rule count") && log.writer_of("restoring columns failed");
    }));
    const std::thread::id main = std::this_thread::get_id();  // the thread that pumps the main thread's jobs
    EXPECT_NE(*log.writer_of("could not record the rule count"), main);
    EXPECT_NE(*log.writer_of("restoring columns failed"), main);
}

TEST(Adblock, ApplyGivesTheFilterOnlyWhenOnAndReady) {
    struct Case {
        bool enabled;
        FilterState state;
        bool filtered;
    } cases[] = {
        {true, FilterState::ready, true},      {false, FilterState::ready, false}, {true, FilterState::failed, false},
        {true, FilterState::compiling, false}, {true, FilterState::idle, false},
    };
    Harness h;
    for (auto& c : cases) {
        // Gives each row a number, built from the state's enum value and whether blocking is on.
        // For example, a state of value 1 traces as 3 when on and 2 when off.
        SCOPED_TRACE(static_cast<int>(c.state) * 2 + c.enabled);
        h.t->state<AdblockState>().enabled = c.enabled;
        // Only the ready rows have an installed fingerprint. The filter name given to the spec
        // must be built from it by stored_filter_name.
        h.set_state(c.state, c.state == FilterState::ready ? std::optional<std::string>("tessaline-adblock-1")
                                                           : std::nullopt);
        platform::WebViewSpec spec;
        apply_adblock(h.t.app(), spec);
        EXPECT_EQ(spec.content_filter.has_value(), c.filtered);
        if (c.filtered) {
            EXPECT_EQ(*spec.content_filter, stored_filter_name("tessaline-adblock-1"));
        }
    }
    h.set_state(FilterState::idle);
}

TEST(Adblock, ColumnsTakeTheFilterOnOrOffAndReload) {
    Harness h;
    for (auto label : {"col-a", "col-b"}) {
        platform::WebViewSpec spec;
        spec.label = label;
        h.t.web_views.create(spec);
    }
    h.set_state(FilterState::ready, "tessaline-adblock-1", 3);
    // "col-gone" has no view, which checks that a missing label is skipped rather than ending the
    // loop.
    apply_adblock_to_columns(h.t.app(), true, {"col-a", "col-gone", "col-b"});
    EXPECT_EQ(h.t.web_views.view("col-a")->spec.content_filter, stored_filter_name("tessaline-adblock-1"));
    EXPECT_EQ(h.t.web_views.view("col-a")->reloads, 1);
    EXPECT_EQ(h.t.web_views.view("col-b")->reloads, 1);  // a view that is gone does not stop the rest

    // Turning blocking off removes the filter and reloads each view again, so col-b reaches 2
    // reloads.
    apply_adblock_to_columns(h.t.app(), false, {"col-a", "col-b"});
    EXPECT_EQ(h.t.web_views.view("col-a")->spec.content_filter, std::nullopt);
    EXPECT_EQ(h.t.web_views.view("col-b")->reloads, 2);

    // On, but nothing ready: the views only reload.
    h.set_state(FilterState::failed);
    apply_adblock_to_columns(h.t.app(), true, {"col-a"});
    EXPECT_EQ(h.t.web_views.view("col-a")->spec.content_filter, std::nullopt);
    EXPECT_EQ(h.t.web_views.view("col-a")->reloads, 3);
}

TEST(Adblock, ARefreshPutsTheNewFilterOnOpenColumns) {
    struct Case {
        const char* name;
        bool enabled;
        std::optional<std::string> failure;
        bool swapped;
    } cases[] = {
        {"new lists compiled", true, {}, true},
        {"the refresh compile failed", true, "boom", false},
        {"blocking off", false, {}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fail_conversion = c.failure;
        h.t->state<AdblockState>().enabled = c.enabled;
        std::string before = stored_filter_name(old_lists);
        // Both views start with the old filter. The column's view, labelled col-a, must take the
        // new one, while the view labelled post-1 must keep the old one in every row.
        for (auto label : {"col-a", "post-1"}) {
            platform::WebViewSpec spec;
            spec.label = label;
            spec.content_filter = before;
            h.t.web_views.create(spec);
        }
        h.set_state(FilterState::ready, old_lists, 7);
        set_active_rules(h.t.app(), lists_snapshot("||new.example^", ""));
        // The refresh calls this once it switched to the new bundle.
        reconcile_adblock(h.t.app());
        // With blocking off nothing is compiled; otherwise wait for the outcome.
        if (c.enabled) {
            ASSERT_TRUE(h.wait_until([&] { return h.events().size() == 1; }));
        }
        // Only a successful compile with blocking on swaps the filter. A failed refresh and
        // blocking off both leave the old one in place.
        std::string now = c.swapped ? stored_filter_name(h.active()) : before;
        EXPECT_EQ(h.t.web_views.view("col-a")->spec.content_filter, now);
        EXPECT_EQ(h.t.web_views.view("col-a")->reloads, 0);  // the page stays; its next loads are filtered anew
        EXPECT_EQ(h.t.web_views.view("post-1")->spec.content_filter, before);
    }
}

// The column that build_column_webview turns into the view labelled "col-new" in the tests below.
const ColumnConfig new_column{"new", Platform::x, "https://x.com/home", "X", "default", UserAgentMode::desktop};

// A new column's view holds its first load only while blocking has no filter yet; during a
// refresh it loads at once with the installed filter and takes the new one with the open columns.
TEST(Adblock, ANewViewWaitsOnlyForAFirstCompilation) {
    enum class Compiling { none, first, refresh };
    struct Case {
        const char* name;
        bool enabled;
        Compiling compiling;
        std::optional<std::string> at_load;  // the filter on the view when its page loads
        std::optional<std::string> after;    // once the compilation has its outcome
    };
    // Used only to read the fingerprints. Every Harness starts from the same built-in rules, so
    // these names hold for each case's own Harness.
    Harness probe;
    const std::string active = stored_filter_name(probe.active());
    const std::string installed = stored_filter_name(old_lists);
    std::vector<Case> cases = {
        {"nothing compiling: at once, with the filter", true, Compiling::none, active, active},
        {"the first compilation: after its outcome, with its filter", true, Compiling::first, active, active},
        {"a refresh: at once with the installed filter, then the new one", true, Compiling::refresh, installed, active},
        {"blocking off: at once, unfiltered", false, Compiling::none, std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.t->state<AdblockState>().enabled = c.enabled;
        if (c.compiling == Compiling::first) {
            h.hold();
            when_adblock_ready(h.t.app(), h.waiter("w"));
        } else if (c.compiling == Compiling::refresh) {
            h.set_state(FilterState::ready, old_lists, 7);
            h.hold();
            // The lists installed (old_lists) are not the active ones, so this starts a refresh,
            // held at the gate.
            reconcile_adblock(h.t.app());  // the active lists are not the installed ones
        } else {
            h.set_state(FilterState::ready, h.active(), 3);
        }
        // Lets the queued work start, so that adblock_compiling reports the conversion that is now
        // running.
        h.main.pump();
        EXPECT_EQ(adblock_compiling(h.t.app()), c.compiling != Compiling::none);
        build_column_webview(h.t.app(), new_column);
        if (c.compiling == Compiling::first) {
            h.main.pump();
            // During a first compilation the view exists but has not started its load, which shows
            // as an empty url.
            EXPECT_EQ(h.t.web_views.view("col-new")->url, "");
            h.release();
            ASSERT_TRUE(h.wait_until([&] { return h.t.web_views.view("col-new")->url != ""; }));
        }
        EXPECT_EQ(h.t.web_views.view("col-new")->url, "https://x.com/home");
        EXPECT_EQ(h.t.web_views.view("col-new")->spec.content_filter, c.at_load);
        // Opens the gate in every case. In the refresh case this lets the held conversion finish,
        // so that the view can take the new filter without a reload.
        h.release();
        ASSERT_TRUE(h.wait_until([&] { return !adblock_compiling(h.t.app()); }));
        EXPECT_EQ(h.t.web_views.view("col-new")->spec.content_filter, c.after);
        EXPECT_EQ(h.t.web_views.view("col-new")->reloads, 0);
    }
}

// A refresh's filter is handed to the open views by a job of the main thread. A command's new
// view whose creation is queued behind that job must not come out with the older filter.
TEST(Adblock, AViewCreatedAsARefreshEndsGetsTheNewFilter) {
    Harness h;
    h.set_state(FilterState::ready, old_lists, 7);
    h.hold();
    reconcile_adblock(h.t.app());
    h.main.pump();  // the conversion starts, and is held
    // `posted` counts the jobs given to the queued main thread, so each step below can wait until
    // one more job has been queued.
    const int posted = h.main.posted;
    h.release();
    // The outcome is queued for the main thread first...
    ASSERT_TRUE(wait_until([&] { return h.main.posted > posted; }, std::chrono::seconds(10)));
    // Builds the view on another thread, as a command would. Its creation job must queue behind
    // the outcome.
    auto created = std::async(std::launch::async, [&] { build_column_webview(h.t.app(), new_column); });
    // ...then the new view, from a command's thread.
    ASSERT_TRUE(wait_until([&] { return h.main.posted > posted + 1; }, std::chrono::seconds(10)));
    // Pumping runs the queue in order, the outcome first and then the creation, so the new view
    // must get the new filter.
    ASSERT_TRUE(h.wait_until([&] { return created.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    created.get();
    EXPECT_EQ(h.status()["state"], "ready");
    EXPECT_EQ(h.t.web_views.view("col-new")->spec.content_filter, stored_filter_name(h.active()));
    EXPECT_EQ(h.t.web_views.view("col-new")->url, "https://x.com/home");
}

TEST(AdblockConversion, RuleLimitIsWebKits) {
    struct Case {
        size_t rules;
        bool ok;
    } cases[] = {{150000, true}, {150001, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.rules);
        // One element-hiding rule per distinct domain, and nothing else.
        std::string list;
        // Each line is a distinct domain with one hiding rule, so N lines give N rules. That makes
        // 150000 exactly at the limit and 150001 one past it.
        for (size_t i = 0; i < c.rules; ++i) list += "d" + std::to_string(i) + ".example##.ad\n";
        auto out = convert_filter_lists(*lists_snapshot(list, ""));
        if (c.ok) {
            ASSERT_TRUE(out.ok()) << out.error();
            EXPECT_EQ(out.value().rules, 150000u);
        } else {
            ASSERT_FALSE(out.ok());
            EXPECT_EQ(out.error(), "150001 rules exceed WebKit's limit of 150000; trim the bundled lists");
        }
    }
}

TEST(AdblockFolder, FallbackIsAPrivateFreshFolder) {
    TestApp t;
    platform::Services services = t->services();
    // With no home available, the App must compile in a fallback folder. That folder is made once
    // per App, owner-only (0700), and named with the "tessaline-adblock-" prefix plus a suffix
    // that differs between Apps.
    App app(Config::built_in(), Paths::unavailable("no home"), services, AppOptions{2});
    fs::path a = compilation_folder(app);
    EXPECT_EQ(compilation_folder(app), a);  // made once per run
    EXPECT_NE(a.filename(), "tessaline-adblock");
    EXPECT_EQ(a.filename().string().rfind("tessaline-adblock-", 0), 0u);
    EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
    App other(Config::built_in(), Paths::unavailable("no home"), services, AppOptions{2});
    EXPECT_NE(compilation_folder(other), a);
    // The fallback folders lie outside the test's own directory, so the test removes them itself.
    fs::remove_all(a);
    fs::remove_all(compilation_folder(other));
    // With normal paths, the folder is "adblock" under the App's data directory.
    EXPECT_EQ(compilation_folder(t.app()), t.dir() / "adblock");
}

}  // namespace
}  // namespace tessaline::testing
