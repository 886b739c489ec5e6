#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::platform::gtk {

class WebContexts;

// A child view's share of the web context of its profile folder: the context stays while any
// share of it is held. A copy is a share of its own (a popup takes one of its opener's); an
// empty share holds nothing. Main thread only.
class ContextUse {
public:
    ContextUse() = default;
    ContextUse(const ContextUse& other);
    ContextUse& operator=(const ContextUse& other);
    ContextUse(ContextUse&& other) noexcept;
    ContextUse& operator=(ContextUse&& other) noexcept;
    ~ContextUse();

    WebKitWebContext* get() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }
    // The profile folder, as the contexts know it.
    const std::string& folder() const { return m_folder; }
    // Lets the share go now.
    void reset();

private:
    friend class WebContexts;
    ContextUse(WebContexts* owner, std::string folder, WebKitWebContext* context);

    WebContexts* m_owner = nullptr;
    std::string m_folder;
    WebKitWebContext* m_context = nullptr;
};

// One web context per profile folder, made on its first use and ended once no view uses it: a
// context takes a network process of its own, which holds the folder's files (cookies, storage,
// cache) open and costs some 30 MiB, so a removed column must not leave it behind.
//
// The end waits `release_delay` after the last use went, and a use asked for meanwhile keeps the
// context: a column rebuilt for another user agent, or the poster's next view on a profile,
// comes a moment after the last view went. A context whose last reference is not ours yet (a
// view on its way out) is still the folder's, and is taken up again.
//
// Two contexts never share a folder. When a context goes, the engine closes its network
// process's connection on the main loop's next turns; the process then writes the folder's last
// cookies and storage, closes its files and exits by itself, some tens of milliseconds later.
// Those processes are found at the release by the files they hold in the folder (the network
// process holds the cookie store from its start), and until each has exited the folder gets no
// new context: the main thread cannot wait for them (they need its loop to end), so a thread
// that wants a view there waits first (`end_of`), and a use asked for on the main thread in
// that time is refused.
class WebContexts {
public:
    // Makes the context of a folder.
    using Factory = std::function<WebKitWebContext*(const std::string& folder)>;

    WebContexts(std::chrono::milliseconds release_delay, Factory make);
    ~WebContexts();
    WebContexts(const WebContexts&) = delete;
    WebContexts& operator=(const WebContexts&) = delete;

    // A share of the folder's context. Throws Error while the processes of the folder's last
    // context are still ending.
    ContextUse use(const std::string& folder);
    // While the processes of the folder's last context are ending: a future that is ready once
    // they all have exited.
    std::optional<std::shared_future<void>> end_of(const std::string& folder);
    // The folders that have a context or whose context's processes are still ending.
    std::vector<std::string> folders() const;

private:
    friend class ContextUse;
    struct Ending {
        int pidfd = -1;
        unsigned source = 0;
    };
    struct Entry {
        WebContexts* owner = nullptr;
        std::string folder;
        WebKitWebContext* context = nullptr;  // alive, ours or not; null once finalised
        bool held = false;                    // the reference is ours
        int uses = 0;
        unsigned release_timer = 0;
        std::vector<Ending> ending;  // the processes of its last context that hold files there
        std::promise<void> ended;    // kept while `ending` holds processes
        std::shared_future<void> ended_future;
    };

    void add_use(const std::string& folder);
    void drop_use(const std::string& folder);
    void let_go(Entry& entry);
    void stop_watching(Entry& entry);
    void ending_done(Entry& entry);
    void forget_if_done(const std::string& folder);
    Entry* find(const std::string& folder);
    static void on_finalized(gpointer entry, GObject* context);
    static gboolean on_release_due(gpointer entry);
    static gboolean on_process_exited(int pidfd, GIOCondition, gpointer self);

    std::chrono::milliseconds m_release_delay;
    Factory m_make;
    std::map<std::string, std::unique_ptr<Entry>> m_entries;
    bool m_letting_go = false;
};

}  // namespace tessaline::platform::gtk
