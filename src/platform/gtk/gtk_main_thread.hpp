#pragma once
#include <atomic>
#include <thread>

#include "platform/main_thread.hpp"

namespace tessaline::platform::gtk {

// Jobs are queued as idle sources of the default main context, which any thread may add.
class GtkMainThread : public MainThread {
public:
    GtkMainThread() : m_id(std::this_thread::get_id()) {}
    bool post(std::function<void()> job) override;
    bool is_current() const override { return std::this_thread::get_id() == m_id; }
    // After this, `post` refuses: the loop has ended.
    void close() { m_open.store(false); }

private:
    std::thread::id m_id;
    std::atomic<bool> m_open{true};
};

}  // namespace tessaline::platform::gtk
