/*
 * Checks how a clock reading in ticks past unix_epoch_ticks becomes an identifier and a
 * millisecond time stamp. Also checks that IdSource, driven by a clock the test moves, hands out
 * strictly increasing identifiers.
 */
#include <gtest/gtest.h>

#include "lib/ids.hpp"

namespace tessaline {
namespace {

// The reading for 2026-01-01: 1'767'225'600 seconds past the epoch, at ten million ticks to the
// second.
constexpr int64_t jan_2026 = unix_epoch_ticks + 1'767'225'600LL * 10'000'000;

TEST(Ids, IdentifiersAndTimeStampsFromClockReadings) {
    struct Case {
        const char* name;
        int64_t ticks;
        const char* id;
        uint64_t ms;
    } cases[] = {
        {"before the epoch", unix_epoch_ticks - 1, "", 0},
        {"at the epoch", unix_epoch_ticks, "", 0},
        {"one tick after the epoch", unix_epoch_ticks + 1, "2s", 0},
        {"2026-01-01", jan_2026, "dfct6ww35s00", 1'767'225'600'000},
        {"sub-millisecond part dropped", jan_2026 + 1'234'567, nullptr, 1'767'225'600'123},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sub-millisecond case has no identifier to check, only its time stamp. Its 1'234'567
        // ticks are 123.4567 ms, so 123 ms is added and the rest dropped.
        if (c.id) {
            EXPECT_EQ(id_at(c.ticks), c.id);
        }
        EXPECT_EQ(ms_at(c.ticks), c.ms);
    }
}

TEST(Ids, NeverRepeatWithinAProcessEvenWhenTheClockStallsOrStepsBack) {
    int64_t now = jan_2026;
    IdSource source([&] { return now; });
    std::string a = source.next();
    std::string b = source.next();  // same tick
    // Stepping back a second must still give an identifier after b, so the source cannot rest on
    // the clock alone.
    now -= 10'000'000;              // clock steps back a second
    std::string c = source.next();
    now += 20'000'000;
    std::string d = source.next();
    EXPECT_EQ(a, "dfct6ww35s00");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_EQ(d.size(), 12u);
}

// A reading before the epoch yields an empty identifier and leaves the source as if unused, so the
// next reading gives what a fresh source would.
TEST(Ids, EmptyBeforeTheEpochWithoutAdvancing) {
    int64_t now = unix_epoch_ticks - 5;
    IdSource source([&] { return now; });
    EXPECT_EQ(source.next(), "");
    now = jan_2026;
    EXPECT_EQ(source.next(), "dfct6ww35s00");
}

TEST(Ids, SystemClockGivesTwelveDigitIdentifiers) {
    EXPECT_EQ(new_id().size(), 12u);
    EXPECT_NE(new_id(), new_id());
    EXPECT_GT(now_ms(), 1'767'225'600'000u);
}

}  // namespace
}  // namespace tessaline
