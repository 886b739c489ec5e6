#pragma once
#include <gdk/gdk.h>

#include <map>
#include <string>

// The session has no window manager. This stands in for the part of one that makes windows
// fullscreen, in the test's own process (its GDK loop, pumped as the test waits): a program's
// request through _NET_WM_STATE is done as a window manager does it, the window's state set and
// the window made as large as the screen, and undone the same way, giving the window its size
// back. It can also take a window out of fullscreen by itself, as a desktop's own key does.

namespace tessaline::testing {

class StandInFullscreen {
public:
    StandInFullscreen();
    ~StandInFullscreen();
    StandInFullscreen(const StandInFullscreen&) = delete;
    StandInFullscreen& operator=(const StandInFullscreen&) = delete;

    // Whether the X window `window` is fullscreen now.
    bool is_fullscreen(const std::string& window) const;
    // How many times a program asked for fullscreen.
    int entered() const { return m_entered; }
    // Takes the window out of fullscreen, no program asking.
    void leave(const std::string& window);

private:
    struct Box {
        int x, y, width, height;
    };
    static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
    void make_fullscreen(unsigned long window);
    void give_size_back(unsigned long window);

    std::map<unsigned long, Box> m_saved;  // the windows it made fullscreen, and their boxes before
    int m_entered = 0;
};

}  // namespace tessaline::testing
