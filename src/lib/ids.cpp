/*
 * Converts wall-clock readings in 100-nanosecond ticks since 1601 into nanoseconds since the Unix
 * epoch, written as lowercase base-36 identifiers, or into milliseconds. IdSource reads its clock,
 * converts the reading, then under its mutex raises the value above the last one it handed out.
 * new_id and now_ms apply a shared source and ms_at to the system clock.
 */
#include "lib/ids.hpp"

#include <time.h>

#include <algorithm>

namespace tessaline {
namespace {

constexpr int64_t ticks_per_second = 10'000'000;

u128 nanos_since_epoch(int64_t ticks) {
    // Readings at or before the Unix epoch give 0, which base36 writes as an empty string.
    if (ticks <= unix_epoch_ticks) return 0;
    int64_t d = ticks - unix_epoch_ticks;
    // Seconds and leftover ticks are scaled apart: d = 25,000,003 gives 2 × 10⁹ + 5,000,003 × 100
    // = 2,500,000,300 ns.
    return static_cast<u128>(d / ticks_per_second) * 1'000'000'000u +
           static_cast<u128>(d % ticks_per_second) * 100u;
}

std::string base36(u128 n) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    while (n != 0) {
        out += digits[static_cast<int>(n % 36)];
        n /= 36;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

int64_t system_clock_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // tv_nsec 123,456,789 becomes 1,234,567 ticks; the last 89 ns are dropped.
    return static_cast<int64_t>(ts.tv_sec) * ticks_per_second + ts.tv_nsec / 100 + unix_epoch_ticks;
}

std::string id_at(int64_t ticks) { return base36(nanos_since_epoch(ticks)); }

uint64_t ms_at(int64_t ticks) {
    if (ticks < unix_epoch_ticks) return 0;
    int64_t d = ticks - unix_epoch_ticks;
    return static_cast<uint64_t>(d / ticks_per_second) * 1000u + static_cast<uint64_t>(d % ticks_per_second) / 10'000u;
}

std::string IdSource::next() {
    u128 n = nanos_since_epoch(m_clock());
    if (n == 0) return {};
    std::lock_guard lock(m_mutex);
    // Keep the value a whole number of ticks, like a real reading.
    if (n <= m_last) n = m_last + 100;
    m_last = n;
    return base36(n);
}

std::string new_id() {
    static IdSource source;
    return source.next();
}

uint64_t now_ms() { return ms_at(system_clock_ticks()); }


}  // namespace tessaline
