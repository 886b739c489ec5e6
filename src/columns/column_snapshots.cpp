/*
 * Takes a JPEG of a column's view by handing a capture job to the web views. It then waits for the
 * job's answer through app.run_blocking and turns a timeout, a dropped job or a failed capture
 * into Error.
 */
#include "columns/column_snapshots.hpp"

#include <future>
#include <memory>
#include <optional>

#include "columns/column_webviews.hpp"
#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"
#include "lib/result.hpp"
#include "platform/main_thread.hpp"

namespace tessaline {

Bytes snapshot_column(AppServices& app, const std::string& id) {
    std::string label = column_webview(app, id);
    // A capture job that is dropped without answering breaks the promise, so the wait ends at
    // once instead of running out its time.
    auto picture = std::make_shared<std::promise<Result<Bytes>>>();
    std::future<Result<Bytes>> answer = picture->get_future();
    bool handed = app.web_views().snapshot_jpeg(
        label, [picture](Result<std::vector<uint8_t>> jpeg) { picture->set_value(std::move(jpeg)); });
    // This thread gives up its share so the capture callback is the promise's only owner.
    // Otherwise this reference would keep the promise alive, and a dropped job would only end the
    // wait at the time limit.
    picture.reset();
    if (!handed) throw Error(platform::main_thread_unavailable);

    auto message = app.run_blocking([answer = std::move(answer)]() mutable -> std::optional<Result<Bytes>> {
        if (answer.wait_for(snapshot_wait_limit) != std::future_status::ready) return std::nullopt;
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // A broken promise shows up here as future_error and is answered like a timeout.
            return std::nullopt;
        }
    });
    if (!message) throw Error("snapshot timed out");
    if (!message->ok()) throw Error(message->error());
    return std::move(message->value());
}

}  // namespace tessaline
