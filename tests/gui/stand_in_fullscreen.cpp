/*
 * Acts as the fullscreen part of a window manager, inside the test's GDK loop. The constructor
 * asks for substructure events on the root window and filters events of every window. on_event
 * picks out _NET_WM_STATE requests that name fullscreen. make_fullscreen saves the window's box in
 * m_saved and resizes the window to the screen; give_size_back restores that box and forgets it. A
 * window counts as fullscreen exactly while it is in m_saved. The destructor unhooks the filter,
 * which holds `this`.
 */
#include "gui/stand_in_fullscreen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tessaline::testing {
namespace {

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// With False, the atom is created if the server does not have it yet.
Atom atom(const char* name) { return XInternAtom(x_display(), name, False); }

}  // namespace

StandInFullscreen::StandInFullscreen() {
    // Requests for a window's state go to the root window, for whoever manages its children.
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    // A filter of every window: the request names the program's window, which GDK here does not know.
    gdk_window_add_filter(nullptr, on_event, this);
}

StandInFullscreen::~StandInFullscreen() { gdk_window_remove_filter(nullptr, on_event, this); }

GdkFilterReturn StandInFullscreen::on_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != ClientMessage || event->xclient.message_type != atom("_NET_WM_STATE"))
        return GDK_FILTER_CONTINUE;
    // data.l: the action (0 remove, 1 add, 2 toggle) and up to two states.
    const XClientMessageEvent& message = event->xclient;
    Atom fullscreen = atom("_NET_WM_STATE_FULLSCREEN");
    // Ignores the request unless one of its two state slots names fullscreen.
    if (static_cast<Atom>(message.data.l[1]) != fullscreen && static_cast<Atom>(message.data.l[2]) != fullscreen)
        return GDK_FILTER_CONTINUE;
    auto* wm = static_cast<StandInFullscreen*>(self);
    bool now = wm->m_saved.contains(message.window);
    // A toggle (2) flips the current state; 1 asks for fullscreen, and any other value asks to
    // leave it. An add for a window that is already fullscreen changes nothing and is not counted.
    bool wanted = message.data.l[0] == 2 ? !now : message.data.l[0] == 1;
    if (wanted && !now) {
        ++wm->m_entered;
        wm->make_fullscreen(message.window);
    } else if (!wanted && now) {
        wm->give_size_back(message.window);
    }
    // A request that names fullscreen is consumed so GDK does not handle it further.
    return GDK_FILTER_REMOVE;
}

void StandInFullscreen::make_fullscreen(unsigned long window) {
    Display* display = x_display();
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth);
    // The position from XGetGeometry is relative to the parent, so the window's origin is
    // translated into root coordinates for the saved box.
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    m_saved[window] = {x, y, static_cast<int>(width), static_cast<int>(height)};
    Atom state = atom("_NET_WM_STATE_FULLSCREEN");
    XChangeProperty(display, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, DefaultScreen(display))),
                      static_cast<unsigned>(DisplayHeight(display, DefaultScreen(display))));
    // Flushes so the server acts now, not on the loop's next turn.
    XFlush(display);
}

void StandInFullscreen::give_size_back(unsigned long window) {
    auto saved = m_saved.find(window);
    // Does nothing for a window it never made fullscreen.
    if (saved == m_saved.end()) return;
    Display* display = x_display();
    XDeleteProperty(display, window, atom("_NET_WM_STATE"));
    XMoveResizeWindow(display, window, saved->second.x, saved->second.y, static_cast<unsigned>(saved->second.width),
                      static_cast<unsigned>(saved->second.height));
    XFlush(display);
    m_saved.erase(saved);
}

bool StandInFullscreen::is_fullscreen(const std::string& window) const {
    // The window is an X id as decimal text; empty text counts as not fullscreen.
    return !window.empty() && m_saved.contains(std::stoul(window));
}

void StandInFullscreen::leave(const std::string& window) { give_size_back(std::stoul(window)); }

}  // namespace tessaline::testing
