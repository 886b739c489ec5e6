/*
 * Keeps one web context per canonical profile folder, counted by ContextUse shares. When the last
 * share goes, drop_use either lets go at once (a delay of zero or less) or after `release_delay`.
 * let_go finds, through /proc, the processes below this one that hold files in the folder, watches
 * each through a pidfd on the main loop, and drops our reference. An entry is erased only once it
 * has no uses, no reference, no live context, no timer and no process still ending; each event
 * that changes one of these asks forget_if_done again.
 */
#include "platform/gtk/gtk_web_contexts.hpp"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/log.hpp"

namespace tessaline::platform::gtk {

namespace fs = std::filesystem;

namespace {

// The entries of a folder of /proc. Its processes may end while it is read: what cannot be
// read any more is left out, never an error.
std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code form ends the walk at the first failure and keeps what was read before it.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path());
    return out;
}

// The parent of each running process.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& process : entries_of("/proc")) {
        const std::string name = process.filename();
        // Only all-digit names are processes: "self" or "cpuinfo" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(process / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets, so read after the last ')'.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        // For "1234 (a) b) S 1000 …" the last ')' is the one after "b", and the scan reads state
        // 'S' and parent 1000.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) out[std::stoi(name)] = parent;
    }
    return out;
}

// Whether the process holds a file in `folder` (its canonical path) open.
bool holds_file_in(pid_t pid, const std::string& folder) {
    // The slash keeps "/x/prof" from matching a file in "/x/profile2".
    const std::string inside = folder + "/";
    for (const auto& fd : entries_of(fs::path("/proc") / std::to_string(pid) / "fd")) {
        std::error_code read_error;
        const std::string target = fs::read_symlink(fd, read_error).string();
        if (!read_error && (target == folder || target.starts_with(inside))) return true;
    }
    return false;
}

// The processes below this one (the engine's helpers, whoever of them started which) that
// hold a file in `folder` open.
std::vector<pid_t> helpers_holding(const std::string& folder) {
    const std::map<pid_t, pid_t> parent = parents();
    std::set<pid_t> below{getpid()};
    // Passes repeat until one adds no pid, because a child can come before its parent in the map's
    // order; the set is finite, so this ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent)
            if (below.count(ppid) && below.insert(pid).second) grew = true;
    }
    // This process itself holds the folder's files through no helper, so it is left out.
    below.erase(getpid());
    std::vector<pid_t> out;
    for (pid_t pid : below)
        if (holds_file_in(pid, folder)) out.push_back(pid);
    return out;
}

// Debian 12's C library declares pidfd_open without C linkage, so it cannot be linked from C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::string canonical_folder(const std::string& folder) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    // When resolving fails the folder is kept as asked; otherwise "./p" and "p" name the same
    // entry.
    return ec ? folder : canonical.string();
}

}  // namespace

ContextUse::ContextUse(WebContexts* owner, std::string folder, WebKitWebContext* context)
    : m_owner(owner), m_folder(std::move(folder)), m_context(context) {}

ContextUse::ContextUse(const ContextUse& other)
    : m_owner(other.m_owner), m_folder(other.m_folder), m_context(other.m_context) {
    // A copy is one more use of the same entry.
    if (m_owner) m_owner->add_use(m_folder);
}

ContextUse& ContextUse::operator=(const ContextUse& other) {
    // The copy's share is moved in, and the move assignment lets the old share go.
    if (this != &other) *this = ContextUse(other);
    return *this;
}

ContextUse::ContextUse(ContextUse&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)),
      m_folder(std::move(other.m_folder)),
      m_context(std::exchange(other.m_context, nullptr)) {}

ContextUse& ContextUse::operator=(ContextUse&& other) noexcept {
    if (this == &other) return *this;
    // The share held before is given back first, or its use would never be dropped.
    reset();
    m_owner = std::exchange(other.m_owner, nullptr);
    m_folder = std::move(other.m_folder);
    m_context = std::exchange(other.m_context, nullptr);
    return *this;
}

ContextUse::~ContextUse() { reset(); }

void ContextUse::reset() {
    WebContexts* owner = std::exchange(m_owner, nullptr);
    m_context = nullptr;
    // Fields are cleared before drop_use, so a second reset or the destructor drops nothing twice.
    if (owner) owner->drop_use(std::exchange(m_folder, {}));
}

WebContexts::WebContexts(std::chrono::milliseconds release_delay, Factory make)
    : m_release_delay(release_delay), m_make(std::move(make)) {}

WebContexts::~WebContexts() {
    for (auto& [_, entry] : m_entries) {
        if (entry->release_timer) g_source_remove(entry->release_timer);
        stop_watching(*entry);
        if (!entry->context) continue;
        // Without this, a context finalised after the contexts are gone would write into a freed
        // entry.
        g_object_weak_unref(G_OBJECT(entry->context), on_finalized, entry.get());
        if (entry->held) g_object_unref(entry->context);
    }
}

ContextUse WebContexts::use(const std::string& asked) {
    const std::string folder = canonical_folder(asked);
    Entry* entry = find(folder);
    if (!entry) {
        auto made = std::make_unique<Entry>();
        made->owner = this;
        made->folder = folder;
        entry = made.get();
        m_entries[folder] = std::move(made);
    }
    // A context still alive on another reference is taken up again rather than made anew.
    if (entry->context) {
        if (!entry->held) g_object_ref(entry->context);
        entry->held = true;
        // The processes seen at the release are this context's own, and it goes on.
        stop_watching(*entry);
    } else {
        // The last context went but its processes still write the folder: a second context there
        // now would share it.
        if (!entry->ending.empty())
            throw Error("the web profile in " + folder + " is still closing; try again in a moment");
        entry->context = m_make(folder);
        entry->held = true;
        // Clears `context` when the engine finalises it, whoever held the last reference.
        g_object_weak_ref(G_OBJECT(entry->context), on_finalized, entry);
    }
    // A pending release is called off: the context stays.
    if (entry->release_timer) g_source_remove(std::exchange(entry->release_timer, 0));
    ++entry->uses;
    return ContextUse(this, folder, entry->context);
}

std::optional<std::shared_future<void>> WebContexts::end_of(const std::string& folder) {
    Entry* entry = find(canonical_folder(folder));
    // Nothing to wait for when no process is still ending.
    if (!entry || entry->ending.empty()) return std::nullopt;
    return entry->ended_future;
}

std::vector<std::string> WebContexts::folders() const {
    std::vector<std::string> out;
    for (const auto& [folder, _] : m_entries) out.push_back(folder);
    return out;
}

WebContexts::Entry* WebContexts::find(const std::string& folder) {
    auto it = m_entries.find(folder);
    return it == m_entries.end() ? nullptr : it->second.get();
}

void WebContexts::add_use(const std::string& folder) {
    if (Entry* entry = find(folder)) ++entry->uses;
}

void WebContexts::drop_use(const std::string& folder) {
    Entry* entry = find(folder);
    // Only the use that brings the count to zero starts the release.
    if (!entry || --entry->uses > 0) return;
    if (m_release_delay.count() <= 0) return let_go(*entry);
    // With a 2000 ms delay, on_release_due runs two seconds later unless use() removes the timer
    // first.
    entry->release_timer = g_timeout_add(static_cast<guint>(m_release_delay.count()), on_release_due, entry);
}

gboolean WebContexts::on_release_due(gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    entry->release_timer = 0;
    // It may forget the entry: nothing of it is touched after.
    entry->owner->let_go(*entry);
    return G_SOURCE_REMOVE;
}

void WebContexts::let_go(Entry& entry) {
    // A use taken in the meantime, or a reference already given up, ends the release here.
    if (entry.uses > 0 || !entry.held) return;
    // Found now, while the context still holds them: once it goes, its processes write what is
    // left and close the files.
    for (pid_t pid : helpers_holding(entry.folder)) {
        int pidfd = open_pidfd(pid);
        if (pidfd < 0) continue;
        // A pidfd turns readable when its process exits.
        entry.ending.push_back({pidfd, g_unix_fd_add(pidfd, G_IO_IN, on_process_exited, this)});
    }
    // A fresh promise only when there is something to wait for; end_of hands out its future.
    if (!entry.ending.empty()) {
        entry.ended = {};
        entry.ended_future = entry.ended.get_future().share();
    }
    const std::string folder = entry.folder;
    entry.held = false;
    log::debug(log::lib, "web context of {}: ended, {} of its processes to exit", folder, entry.ending.size());
    // Should the unref finalise the context at once, on_finalized must not erase the entry that
    // let_go still uses; the folder is copied because the entry may be erased.
    m_letting_go = true;
    g_object_unref(entry.context);
    m_letting_go = false;
    forget_if_done(folder);
}

void WebContexts::on_finalized(gpointer data, GObject*) {
    auto* entry = static_cast<Entry*>(data);
    entry->context = nullptr;
    WebContexts* owner = entry->owner;
    // The folder is copied: forget_if_done may destroy the entry that owns it.
    if (!owner->m_letting_go) owner->forget_if_done(std::string(entry->folder));
}

gboolean WebContexts::on_process_exited(int pidfd, GIOCondition, gpointer self) {
    auto* contexts = static_cast<WebContexts*>(self);
    for (auto& [folder, entry] : contexts->m_entries) {
        auto& ending = entry->ending;
        // The loop returns right after the erase, whose iterators are then no longer valid.
        for (auto it = ending.begin(); it != ending.end(); ++it) {
            if (it->pidfd != pidfd) continue;
            ::close(pidfd);
            ending.erase(it);
            // The last exit makes the future ready for any waiting thread.
            if (ending.empty()) contexts->ending_done(*entry);
            contexts->forget_if_done(std::string(folder));
            return G_SOURCE_REMOVE;
        }
    }
    return G_SOURCE_REMOVE;
}

void WebContexts::stop_watching(Entry& entry) {
    if (entry.ending.empty()) return;
    for (const Ending& e : entry.ending) {
        // The source goes before the pidfd is closed, so no callback comes for a closed
        // descriptor.
        g_source_remove(e.source);
        ::close(e.pidfd);
    }
    entry.ending.clear();
    ending_done(entry);
}

void WebContexts::ending_done(Entry& entry) {
    entry.ended.set_value();
    entry.ended_future = {};
}

void WebContexts::forget_if_done(const std::string& folder) {
    Entry* entry = find(folder);
    // Kept while anything still holds it or may still call back with it.
    if (!entry || entry->uses > 0 || entry->held || entry->context || !entry->ending.empty() || entry->release_timer)
        return;
    m_entries.erase(folder);
}

}  // namespace tessaline::platform::gtk
