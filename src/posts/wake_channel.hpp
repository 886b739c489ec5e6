#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessaline {

// The scheduler's wake-up channel: unbounded, its messages carry nothing. A send never blocks;
// it fails only once the receiving end is gone.
class WakeSender;
class WakeReceiver;
std::pair<WakeSender, WakeReceiver> make_wake_channel();

namespace detail {
struct WakeShared {
    std::mutex mutex;
    std::condition_variable_any cv;
    size_t pending = 0;
    bool receiver_alive = true;
    size_t senders = 0;
};
}  // namespace detail

class WakeSender {
public:
    WakeSender(const WakeSender& other);
    WakeSender& operator=(const WakeSender& other);
    WakeSender(WakeSender&& other) noexcept = default;
    WakeSender& operator=(WakeSender&& other) noexcept;
    ~WakeSender();
    // False when the receiving end has been dropped.
    bool send() const;

private:
    friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
    explicit WakeSender(std::shared_ptr<detail::WakeShared> shared);
    void release();
    std::shared_ptr<detail::WakeShared> m_shared;
};

class WakeReceiver {
public:
    enum class Wait { woken, timed_out, disconnected, stopped };
    WakeReceiver(WakeReceiver&&) noexcept = default;
    WakeReceiver& operator=(WakeReceiver&&) noexcept = default;
    ~WakeReceiver();
    // Takes one pending wake-up, waiting at most `timeout` for one (nullopt: without a limit).
    // `disconnected` once every sender is gone and nothing is pending; `stopped` when a stop was
    // requested first.
    Wait wait_for(std::optional<std::chrono::milliseconds> timeout, const std::stop_token& stop = {});
    // Takes every pending wake-up at once; answers how many there were.
    size_t drain();

private:
    friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
    explicit WakeReceiver(std::shared_ptr<detail::WakeShared> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<detail::WakeShared> m_shared;
};

}  // namespace tessaline
