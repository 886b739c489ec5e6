/*
 * Checks that call_async on the fake web views checks each script argument before it hands the
 * call to the engine hook. Names that cannot be function parameters are refused with an Error
 * carrying a fixed message, and so are texts that are not UTF-8 or that hold a NUL. Only accepted
 * calls reach on_call_async.
 */
#include <gtest/gtest.h>

#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

using Call = platform::WebViews::ScriptCall;

// A call's names become parameters of a function and its texts GVariant strings: what either
// cannot hold is refused before anything reaches the engine.
TEST(ScriptCall, RefusesWhatTheEngineCannotTakeBeforeItIsHandedOver) {
    struct Case {
        std::string name;
        platform::WebViews::ScriptValue value;
        std::string error;  // empty: handed over
    };
    const std::vector<Case> cases = {
        {"piece", std::string(100, 'A') + "=", ""},
        {"$index_2", int64_t{7}, ""},
        {"text", std::string("caf\xc3\xa9 \xf0\x9f\x98\x80"), ""},
        {"piece", std::string(20, 'A') + "\xff", "script argument `piece` is not UTF-8"},
        {"piece", std::string("AB\0CD", 5), "script argument `piece` holds a NUL"},
        {"2piece", int64_t{1}, "invalid script argument name `2piece`"},
        {"a-b", int64_t{1}, "invalid script argument name `a-b`"},
        {"x); alert(1", int64_t{1}, "invalid script argument name `x); alert(1`"},
        {"", int64_t{1}, "invalid script argument name ``"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWebViews views;
        int handed = 0;
        // Replaces the engine hook so the test can count how many calls reach it.
        views.on_call_async = [&](const std::string&, Call, FakeWebViews::EvaluateDone, const std::string&) {
            ++handed;
            return true;
        };
        Call call{"return 1;", {{c.name, c.value}}};
        try {
            views.call_async("post-1", std::move(call), [](Result<std::string>) {});
            EXPECT_EQ(c.error, "");
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        // A refused call must throw before the hook runs, so the count is 0 rather than 1.
        EXPECT_EQ(handed, c.error.empty() ? 1 : 0);
    }
}

}  // namespace
}  // namespace tessaline::testing
