#pragma once
#include <atomic>
#include <memory>
#include <thread>

#include "platform/main_thread.hpp"

namespace tessaline::platform::gtk {

// Jobs wait in a queue of our own, each drained by an idle source of the default main context,
// which any thread may add; closing drops the queue, so no caller waits on a dropped job.
class GtkMainThread : public MainThread {
public:
    GtkMainThread() : m_id(std::this_thread::get_id()) {}
    bool post(std::function<void()> job) override;
    // A timeout source of the default main context, which hands the job to the queue when it fires.
    bool post_after(std::chrono::milliseconds delay, std::function<void()> job) override;
    bool is_current() const override { return std::this_thread::get_id() == m_id; }
    void close() override { m_queue->close(); }
    void reopen() override {
        if (!m_loop_ended.load()) m_queue->reopen();
    }
    bool closed() { return m_queue->closed(); }
    // The loop has ended: closed for good.
    void end_loop() {
        m_loop_ended.store(true);
        m_queue->close();
    }

private:
    std::thread::id m_id;
    std::atomic<bool> m_loop_ended{false};
    // Shared with the idle sources, which may outlive this object in a test process.
    std::shared_ptr<MainThreadQueue> m_queue = std::make_shared<MainThreadQueue>();
};

}  // namespace tessaline::platform::gtk
