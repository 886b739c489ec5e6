/*
 * Tests the command dispatcher through a fixture whose SetUp registers a few commands: some answer
 * JSON or bytes, some read typed arguments, some throw, and some use a shared Guarded<int>. Tests
 * run a command either through t.call, which looks it up and runs it directly on behalf of the
 * "shell" view, or through dispatch_command, which hands the reply to a callback and returns false
 * for a name it does not know. The cases pin the exact error texts for missing, mistyped and
 * out-of-range arguments, exact name matching, and lock poisoning after a failure. They also check
 * that a command that blocks does not hold back another.
 */
#include <gtest/gtest.h>

#include <future>

#include "lib/guarded.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

class Dispatch : public ::testing::Test {
protected:
    // SetUp runs before each test, so every test starts with the same registry; the key list
    // passed to add names the arguments that appear in the argument errors below.
    void SetUp() override {
        auto& reg = t->commands();
        reg.add("get_thing", {}, [](AppServices&, const CommandArgs&) -> CommandResult { return Json{{"thing", 1}}; });
        reg.add("set_flag", {"visible"}, [](AppServices&, const CommandArgs& a) -> CommandResult {
            // The value read is thrown away: only the reading, and the error it raises on a bad
            // value, is under test.
            a.get("visible", read_bool);
            return Json(nullptr);
        });
        reg.add("set_width", {"width"}, [](AppServices&, const CommandArgs& a) -> CommandResult {
            a.get("width", read_u32);
            return Json(nullptr);
        });
        reg.add("snap", {"id"}, [](AppServices&, const CommandArgs& a) -> CommandResult {
            a.get("id", read_string);
            return Bytes{};
        });
        reg.add("fails", {}, [](AppServices&, const CommandArgs&) -> CommandResult { throw Error("column `x` has no webview"); });
        // Throws something other than the program's Error while holding the lock; the poisoning
        // test contrasts this with errs_holding_lock, which throws Error under the same lock.
        reg.add("breaks", {}, [this](AppServices&, const CommandArgs&) -> CommandResult {
            auto lock = guarded.lock();
            throw std::logic_error("invariant broken");
        });
        reg.add("errs_holding_lock", {}, [this](AppServices&, const CommandArgs&) -> CommandResult {
            auto lock = guarded.lock();
            throw Error("plain failure");
        });
        reg.add("uses_lock", {}, [this](AppServices&, const CommandArgs&) -> CommandResult {
            auto lock = guarded.lock();
            return Json(*lock);
        });
    }

    // Sends a three-byte body instead of JSON arguments; find(name) is dereferenced as it stands,
    // so the name must already be registered.
    CommandReply call_raw(const std::string& name) {
        CommandRequest r;
        r.name = name;
        r.payload = RawBody{{1, 2, 3}, {}};
        return run_command(t.app(), *t->commands().find(name), r);
    }

    TestApp t;
    // Starts at 7, which uses_lock answers as the JSON text "7" until the lock is poisoned.
    Guarded<int> guarded{7};
};

// Extra keys are ignored (get_thing with "extra", set_flag with "other"); 4294967296 is 2^32, one
// past the largest u32, and -1 is below it, while 1.5 fails on type rather than range.
TEST_F(Dispatch, AnswersAndArgumentErrors) {
    struct Case {
        const char* name;
        Json args;
        CommandReply::Kind kind;
        std::string text;  // JSON text or error text
    } cases[] = {
        {"get_thing", Json::object(), CommandReply::Kind::json, R"({"thing":1})"},
        {"get_thing", Json{{"extra", true}}, CommandReply::Kind::json, R"({"thing":1})"},
        {"set_flag", Json{{"visible", true}, {"other", 1}}, CommandReply::Kind::json, "null"},
        {"set_flag", Json::object(), CommandReply::Kind::error,
         "invalid args `visible` for command `set_flag`: command set_flag missing required key visible"},
        {"set_flag", Json{{"visible", "true"}}, CommandReply::Kind::error,
         "invalid args `visible` for command `set_flag`: invalid type: string \"true\", expected a boolean"},
        {"set_width", Json{{"width", -1}}, CommandReply::Kind::error,
         "invalid args `width` for command `set_width`: invalid value: integer `-1`, expected u32"},
        {"set_width", Json{{"width", 4294967296}}, CommandReply::Kind::error,
         "invalid args `width` for command `set_width`: invalid value: integer `4294967296`, expected u32"},
        {"set_width", Json{{"width", 1.5}}, CommandReply::Kind::error,
         "invalid args `width` for command `set_width`: invalid type: floating point `1.5`, expected u32"},
        {"snap", Json{{"id", "a"}}, CommandReply::Kind::bytes, ""},
        {"fails", Json::object(), CommandReply::Kind::error, "column `x` has no webview"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        CommandReply r = t.call(c.name, c.args);
        // ASSERT so that a reply of the wrong kind stops the case before the wrong field is
        // compared.
        ASSERT_EQ(r.kind, c.kind);
        if (c.kind == CommandReply::Kind::json) {
            EXPECT_EQ(r.json_text, c.text);
        } else if (c.kind == CommandReply::Kind::error) {
            EXPECT_EQ(r.error, c.text);
        } else {
            EXPECT_TRUE(r.bytes.empty());
        }
    }
}

TEST_F(Dispatch, BytesPayloadForAJsonCommand) {
    CommandReply r = call_raw("set_flag");
    ASSERT_EQ(r.kind, CommandReply::Kind::error);
    EXPECT_EQ(r.error,
              "invalid args `visible` for command `set_flag`: command set_flag expected a value for key visible but "
              "the IPC call used a bytes payload");
}

TEST_F(Dispatch, NamesMatchExactly) {
    std::promise<CommandReply> answered;
    // A different letter case or a trailing space is not matched, so dispatch returns false.
    EXPECT_FALSE(dispatch_command(t.app(), CommandRequest{"Get_Thing", Json::object(), "shell"}, [](CommandReply) {}));
    EXPECT_FALSE(dispatch_command(t.app(), CommandRequest{"get_thing ", Json::object(), "shell"}, [](CommandReply) {}));
    EXPECT_EQ(command_not_found_text("Get_Thing"), "Command Get_Thing not found");
    ASSERT_TRUE(dispatch_command(t.app(), CommandRequest{"get_thing", Json::object(), "shell"},
                                 [&](CommandReply r) { answered.set_value(std::move(r)); }));
    EXPECT_EQ(answered.get_future().get().json_text, R"({"thing":1})");
}

// Only the exception that is not an Error poisons the lock: afterwards every command that takes it
// answers the poisoned-lock error rather than the value.
TEST_F(Dispatch, ABrokenTaskStillAnswersAndPoisonsItsLock) {
    CommandReply plain = t.call("errs_holding_lock");
    EXPECT_EQ(plain.error, "plain failure");
    EXPECT_EQ(t.call("uses_lock").json_text, "7");  // an ordinary error poisons nothing

    CommandReply broken = t.call("breaks");
    ASSERT_EQ(broken.kind, CommandReply::Kind::error);
    EXPECT_NE(broken.error.find("invariant broken"), std::string::npos);
    CommandReply after = t.call("uses_lock");
    ASSERT_EQ(after.kind, CommandReply::Kind::error);
    EXPECT_EQ(after.error, "poisoned lock: another task failed inside");
}

// "wait" blocks until release is set; if dispatch ran commands one at a time on the calling
// thread, the first dispatch would never return and the test would hang.
TEST_F(Dispatch, CommandsRunConcurrentlyOffTheCallingThread) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    t->commands().add("wait", {}, [gate](AppServices&, const CommandArgs&) -> CommandResult {
        gate.wait();
        return Json("waited");
    });
    std::promise<CommandReply> slow, fast;
    ASSERT_TRUE(dispatch_command(t.app(), {"wait", Json::object(), "shell"}, [&](CommandReply r) { slow.set_value(r); }));
    ASSERT_TRUE(dispatch_command(t.app(), {"get_thing", Json::object(), "shell"}, [&](CommandReply r) { fast.set_value(r); }));
    // The second answers while the first is still waiting.
    EXPECT_EQ(fast.get_future().get().json_text, R"({"thing":1})");
    release.set_value();
    EXPECT_EQ(slow.get_future().get().json_text, "\"waited\"");
}

}  // namespace
}  // namespace tessaline::testing
