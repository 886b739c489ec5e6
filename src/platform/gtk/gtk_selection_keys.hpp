#pragma once
#include <webkit2/webkit2.h>

#include <functional>

namespace tessaline::platform::gtk {

// Shift+Left and Shift+Right scroll the board from wherever the keyboard is, except where the
// page with the keyboard uses them itself: in a text field, in an editable area, or to extend a
// selection. There they act in the page alone.
class SelectionKeys {
public:
    SelectionKeys();
    ~SelectionKeys();
    SelectionKeys(const SelectionKeys&) = delete;
    SelectionKeys& operator=(const SelectionKeys&) = delete;

    // Asks the page in `view`, before it sees the key it is about to get, whether it uses the
    // keys now; runs `otherwise` on the main thread when it does not (or cannot say). Nothing
    // runs once this is gone.
    void unless_page_uses_them(WebKitWebView* view, std::function<void()> otherwise);

private:
    GCancellable* m_gone;
};

}  // namespace tessaline::platform::gtk
