/*
 * The channel is one shared, mutex-guarded record. Each sender adds itself to `senders`, each send
 * adds one to `pending`, and the receiver sleeps on the condition variable until a wake-up is
 * pending or no sender is left. Dropping the receiver clears `receiver_alive`, after which sends
 * answer false.
 */
#include "posts/wake_channel.hpp"

namespace tessaline {

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
    auto shared = std::make_shared<detail::WakeShared>();
    // The sender count starts at zero, and constructing the sender makes it one.
    return {WakeSender(shared), WakeReceiver(shared)};
}

WakeSender::WakeSender(std::shared_ptr<detail::WakeShared> shared) : m_shared(std::move(shared)) {
    std::lock_guard l(m_shared->mutex);
    ++m_shared->senders;
}

WakeSender::WakeSender(const WakeSender& other) : m_shared(other.m_shared) {
    if (!m_shared) return;
    std::lock_guard l(m_shared->mutex);
    ++m_shared->senders;
}

WakeSender& WakeSender::operator=(const WakeSender& other) {
    if (this != &other) {
        // Copying first and then moving in takes the new count before the old one is released, so
        // assigning a sender of the same channel never lets the count touch zero.
        WakeSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

WakeSender& WakeSender::operator=(WakeSender&& other) noexcept {
    if (this != &other) {
        release();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

WakeSender::~WakeSender() { release(); }

void WakeSender::release() {
    if (!m_shared) return;
    {
        std::lock_guard l(m_shared->mutex);
        --m_shared->senders;
    }
    // Waking every waiter after the count drops lets a waiting receiver see that the last sender
    // is gone.
    m_shared->cv.notify_all();
    m_shared.reset();
}

bool WakeSender::send() const {
    if (!m_shared) return false;
    {
        std::lock_guard l(m_shared->mutex);
        if (!m_shared->receiver_alive) return false;
        ++m_shared->pending;
    }
    m_shared->cv.notify_one();
    return true;
}

WakeReceiver::~WakeReceiver() {
    if (!m_shared) return;
    std::lock_guard l(m_shared->mutex);
    m_shared->receiver_alive = false;
}

WakeReceiver::Wait WakeReceiver::wait_for(std::optional<std::chrono::milliseconds> timeout,
                                          const std::stop_token& stop) {
    std::unique_lock l(m_shared->mutex);
    auto arrived = [&] { return m_shared->pending > 0 || m_shared->senders == 0; };
    bool ready = timeout ? m_shared->cv.wait_for(l, stop, *timeout, arrived) : m_shared->cv.wait(l, stop, arrived);
    // A pending wake-up is taken even when a stop or a disconnection also holds, so no send is
    // lost to them.
    if (m_shared->pending > 0) {
        --m_shared->pending;
        return Wait::woken;
    }
    if (ready) return Wait::disconnected;
    return stop.stop_requested() ? Wait::stopped : Wait::timed_out;
}

size_t WakeReceiver::drain() {
    std::lock_guard l(m_shared->mutex);
    return std::exchange(m_shared->pending, 0);
}

}  // namespace tessaline
