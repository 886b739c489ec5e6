#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/gui_harness.hpp"
#include "gui/session_processes.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"

// Columns added and removed through the real program, as a user does it with the pointer and
// the keys: a removed column leaves nothing running. Its web context and network process end,
// no process holds its profile's files any more, and the program's descriptors and threads and
// the engine's processes are back where they were; the profile folder stays on disk.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr int column_width = 420;
constexpr int rounds = 20;
// The column's remove button, the last of its header's buttons (26 pixels wide, 4 from the
// header's right end).
const std::string remove_button =
    std::to_string(column_left + column_width - 1 - 4 - 13) + " " + std::to_string(header_mid);

// What the program holds: the engine's processes in the session, and its own descriptors and threads.
struct Footprint {
    int network = 0, web = 0, descriptors = 0, threads = 0;
    bool operator==(const Footprint&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
    return out << f.network << " network and " << f.web << " web processes, " << f.descriptors << " descriptors, "
               << f.threads << " threads";
}

class RemovedColumnsProgram : public ShellProgram {
protected:
    void SetUp() override {
        ShellProgram::SetUp();
        m_site->page("/", "<!doctype html><p>timeline</p><script>fetch('/shown');</script>");
        fs::create_directories(app_dir());
        Json board = parse_json(R"({"version": 4, "adblock": false, "columns": []})");
        board["columnWidth"] = column_width;
        write_file(board_file(), board.dump());
        ASSERT_NO_FATAL_FAILURE(ShellProgram::start(
            TESSALINE_TEST_BUILD_BINARY,
            {"--site", "x=" + m_site->origin(), "--trust-certificate", m_site->certificate_file().string()}));
        // The page takes clicks once it has drawn its board.
        ASSERT_TRUE(wait_until([&] { return empty_board_shown(); }, 30s)) << program_log();
    }

    // The notice of an empty board stands in its middle.
    bool empty_board_shown() { return Screen().bright(420, 380, 1020, 560) > 50; }

    Footprint footprint() {
        return {processes_named("WebKitNetworkP"), processes_named("WebKitWebProces"), open_descriptors(m_pid),
                thread_count(m_pid)};
    }

    size_t columns() {
        auto b = board();
        return b ? b->at("columns").size() : 0;
    }
    // A dialog's backdrop dims the top bar.
    bool dialog_open() {
        Screen s;
        return s.ok() && near(s.at(4, 4), top_bar_under_dialog, 3);
    }
    bool dialog_closed() {
        Screen s;
        return s.ok() && near(s.at(4, 4), column_bg);
    }

    // Adds a column through the top bar's button and its dialog, and waits for its page: answers
    // its profile folder.
    fs::path add_a_column() {
        const size_t shown = m_site->requests_for("/shown");
        xdotool("mousemove 1398 22 click 1");
        EXPECT_TRUE(wait_until([&] { return dialog_open(); }, 30s)) << "the add dialog never opened";
        xdotool("key Return");
        EXPECT_TRUE(wait_until([&] { return columns() == 1; }, 30s)) << "no column added; log:\n" << program_log();
        EXPECT_TRUE(wait_until([&] { return m_site->requests_for("/shown") > shown; }, 60s))
            << "the column's page never loaded; log:\n"
            << program_log();
        EXPECT_TRUE(wait_until([&] { return dialog_closed(); }, 30s));
        auto b = board();
        if (!b || b->at("columns").empty()) return {};
        return app_dir() / "profiles" / b->at("columns").at(0).at("profile").get<std::string>();
    }

    // Removes the column through its header's button and the question that follows.
    void remove_the_column() {
        xdotool("mousemove " + remove_button + " click 1");
        EXPECT_TRUE(wait_until([&] { return dialog_open(); }, 30s)) << "the remove dialog never opened";
        // The dialog opens on "Keep column"; the next button removes it.
        xdotool("key Tab Return");
        EXPECT_TRUE(wait_until([&] { return columns() == 0; }, 30s)) << "the column stayed; log:\n" << program_log();
        EXPECT_TRUE(wait_until([&] { return dialog_closed() && empty_board_shown(); }, 30s));
    }

    // One round; answers the column's profile folder and the processes that held its files.
    std::pair<fs::path, std::vector<ProcessWatch>> a_round() {
        fs::path profile = add_a_column();
        std::vector<pid_t> holders = processes_holding(profile);
        EXPECT_FALSE(holders.empty()) << "no process holds the column's profile " << profile;
        std::vector<ProcessWatch> watches = watch_all(holders);
        remove_the_column();
        return {profile, std::move(watches)};
    }

    static bool gone(const fs::path& profile, const std::vector<ProcessWatch>& watches) {
        return processes_holding(profile).empty() &&
               std::all_of(watches.begin(), watches.end(), [](const ProcessWatch& w) { return w.exited(); });
    }

    // The footprint once it holds still for a second.
    Footprint steady_footprint() {
        Footprint last = footprint();
        for (int i = 0; i < 30; ++i) {
            pump_for(1s);
            Footprint now = footprint();
            if (now == last) return now;
            last = now;
        }
        return last;
    }
};

TEST_F(RemovedColumnsProgram, ColumnsAddedAndRemovedLeaveNothingRunning) {
    // The baseline comes after a first round, which makes once what stays for the program's
    // life: the engine's shared threads (its memory pressure and IPC work queues, GLib's worker
    // pools) and the descriptors they hold.
    const auto first = a_round();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_until([&] { return gone(first.first, first.second); }, 60s))
        << "the first column's context did not end; log:\n"
        << program_log();
    const Footprint before = steady_footprint();

    std::vector<std::pair<fs::path, std::vector<ProcessWatch>>> removed;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        removed.push_back(a_round());
        ASSERT_FALSE(HasFailure());
    }
    for (const auto& column : removed) {
        EXPECT_TRUE(wait_until([&] { return gone(column.first, column.second); }, 60s))
            << "processes still hold " << column.first << "; log:\n"
            << program_log();
        EXPECT_TRUE(fs::is_directory(column.first)) << "the profile folder went: " << column.first;
    }
    const bool back = wait_until(
        [&] {
            Footprint now = footprint();
            return now.network == before.network && now.web == before.web && now.descriptors <= before.descriptors &&
                   now.threads <= before.threads;
        },
        120s);
    const Footprint after = footprint();
    std::printf("[ after the first round: %s ]\n", ::testing::PrintToString(before).c_str());
    std::printf("[ after %d more rounds: %s ]\n", rounds, ::testing::PrintToString(after).c_str());
    EXPECT_TRUE(back) << "before the rounds: " << before << "; after: " << after;
    // The shell keeps its own context and processes throughout.
    EXPECT_EQ(after.network, before.network);
    EXPECT_EQ(after.web, before.web);
}

}  // namespace
}  // namespace tessaline::testing
