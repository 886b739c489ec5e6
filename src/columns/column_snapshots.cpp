#include "columns/column_snapshots.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "columns/column_webviews.hpp"
#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"

namespace tessaline {
namespace {

// Carries at most one picture (or error text) from the capture job to the waiting command.
struct SnapshotChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::variant<Bytes, std::string>> message;
    bool closed = false;
};

// The capture job's end: a job that is dropped without answering closes the channel, so the
// wait ends at once instead of running out its time.
struct SnapshotSender {
    explicit SnapshotSender(std::shared_ptr<SnapshotChannel> c) : channel(std::move(c)) {}
    SnapshotSender(const SnapshotSender&) = delete;
    SnapshotSender& operator=(const SnapshotSender&) = delete;
    std::shared_ptr<SnapshotChannel> channel;
    void send(std::variant<Bytes, std::string> message) {
        std::lock_guard l(channel->mutex);
        if (!channel->message) channel->message = std::move(message);
        channel->changed.notify_all();
    }
    ~SnapshotSender() {
        std::lock_guard l(channel->mutex);
        channel->closed = true;
        channel->changed.notify_all();
    }
};

}  // namespace

Bytes snapshot_column(AppServices& app, const std::string& id) {
    std::string label = column_webview(app, id);
    auto channel = std::make_shared<SnapshotChannel>();
    auto sender = std::make_shared<SnapshotSender>(channel);
    bool handed = app.web_views().snapshot_jpeg(
        label, [sender](std::optional<std::vector<uint8_t>> jpeg, std::string error) {
            if (jpeg) sender->send(std::move(*jpeg));
            else sender->send(std::move(error));
        });
    sender.reset();
    if (!handed) throw Error("main thread unavailable: the event loop has ended");

    auto message = app.run_blocking([channel] {
        std::unique_lock l(channel->mutex);
        channel->changed.wait_for(l, snapshot_wait_limit, [&] { return channel->message || channel->closed; });
        return channel->message;
    });
    if (!message) throw Error("snapshot timed out");
    if (auto* error = std::get_if<std::string>(&*message)) throw Error(*error);
    return std::get<Bytes>(std::move(*message));
}

}  // namespace tessaline
