#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tessaline {

__extension__ using u128 = unsigned __int128;

// Wall-clock readings are signed 100-nanosecond ticks since 1601-01-01 UTC.
inline constexpr int64_t unix_epoch_ticks = 116'444'736'000'000'000;

int64_t system_clock_ticks();

// Pure forms, for any reading.
std::string id_at(int64_t ticks);
uint64_t ms_at(int64_t ticks);

// Hands out identifiers that never repeat within the process: identifiers name files, so two
// calls in one clock step or after the clock stepped back get the next free value instead.
class IdSource {
public:
    using Clock = std::function<int64_t()>;
    explicit IdSource(Clock clock = system_clock_ticks) : m_clock(std::move(clock)) {}
    std::string next();

private:
    Clock m_clock;
    std::mutex m_mutex;
    u128 m_last = 0;
};

// Process-wide helpers on the system clock.
std::string new_id();
uint64_t now_ms();

}  // namespace tessaline
