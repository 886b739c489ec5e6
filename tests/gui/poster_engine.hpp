#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "gui/loopback_site.hpp"
#include "gui/recording_web_views.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "posts/post.hpp"

namespace tessaline::testing {

namespace fs = std::filesystem;

class RecordingNotifier : public platform::Notifier {
public:
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard l(m_mutex);
        m_shown.emplace_back(title, body);
    }
    std::vector<std::pair<std::string, std::string>> shown() {
        std::lock_guard l(m_mutex);
        return m_shown;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_shown;
};

// A real desktop and App whose networks are the loopback fixture composers, one https server
// each. Posts go through the real scheduler and poster; the test's thread turns the main loop.
class PosterOnTheEngine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void start_scheduler_now();
    // The same with the poster's deadline out of reach: a run that waits for it never ends, and
    // the test's own time-out says so.
    void start_scheduler_without_deadline();
    // Ends the App as the program's end would: the scheduler stops wherever it is.
    void end_the_program();
    // A new App on the same data folder, as the next start.
    void restart();

    // The fixture's options for every later document of that network (empty: none).
    void set_options(Platform platform, const std::string& options_json);
    MediaAttachment stage_png(const std::string& name, size_t bytes);
    ScheduledPost create(std::vector<PostTarget> targets, const std::string& text, std::vector<MediaAttachment> media);
    // Creates a post for now and waits until the scheduler has finished it.
    ScheduledPost send(const PostTarget& target, const std::string& text, std::vector<MediaAttachment> media);
    CommandReply command(const std::string& name, Json args);

    std::vector<ScheduledPost> stored();
    bool finished();
    bool stored_uncertain();
    fs::path posts_file() const { return m_dir / "posts.json"; }
    int presses(Platform platform);
    // The presses since `before` once the site's count has settled: a press reaches the site by
    // a request of its own, which may come a little after the post is recorded.
    int new_presses(Platform platform, int before, int expected);
    Json last_press(Platform platform);
    std::vector<std::string> poster_views();
    void expect_message(const std::string& actual, const std::string& expected);

    // Set before SetUp to use the desktop's own notifications instead of the recording ones.
    bool m_desktop_notifications = false;
    fs::path m_dir;
    std::map<Platform, std::unique_ptr<LoopbackSite>> sites;
    std::unique_ptr<platform::gtk::GtkDesktop> desktop;
    std::unique_ptr<RecordingWebViews> views;
    RecordingNotifier notifier;
    platform::Services services;
    std::unique_ptr<App> app;

private:
    void make_app();
};

}  // namespace tessaline::testing
