#include "platform/gtk/gtk_selection_keys.hpp"

#include <jsc/jsc.h>

#include <memory>

namespace tessaline::platform::gtk {
namespace {

// Whether the focused element takes the keys (a text field, an editable area, a document in
// design mode) or a selection stands to be extended, in the frame that has the focus as far as
// the page's own origin lets it be seen. Names, not constructors: a frame's elements are of its
// own window's classes.
constexpr const char* uses_selection_keys = R"((() => {
  const notText = ["checkbox", "radio", "range", "file", "button", "submit", "reset", "image", "color", "hidden"];
  let doc = document;
  for (;;) {
    if (doc.designMode === "on") return true;
    const el = doc.activeElement;
    if (!el) break;
    if (el.isContentEditable || el.localName === "textarea") return true;
    if (el.localName === "input" && !notText.includes(el.type)) return true;
    if (el.localName !== "iframe" && el.localName !== "frame") break;
    let inner = null;
    try { inner = el.contentDocument; } catch (e) {}
    if (!inner) break;
    doc = inner;
  }
  const selection = doc.getSelection();
  return !!selection && selection.type === "Range";
})())";

struct Question {
    GCancellable* gone;
    std::function<void()> otherwise;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    bool cancelled = g_cancellable_is_cancelled(question->gone);
    bool uses = value && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    g_object_unref(question->gone);
    // A page that cannot answer (no document yet, its process gone) has no field to keep them.
    if (!cancelled && !uses) question->otherwise();
}

}  // namespace

SelectionKeys::SelectionKeys() : m_gone(g_cancellable_new()) {}

SelectionKeys::~SelectionKeys() {
    g_cancellable_cancel(m_gone);
    g_object_unref(m_gone);
}

void SelectionKeys::unless_page_uses_them(WebKitWebView* view, std::function<void()> otherwise) {
    // An editable place in a frame of another origin, which the script cannot see, the engine's
    // editing state still tells.
    if (webkit_editor_state_is_paste_available(webkit_web_view_get_editor_state(view))) return;
    // Asked before the key goes on to the page: the answer is what the page was doing when it
    // was typed. In a script world of its own: the page's scripts cannot change what it reads.
    auto* question = new Question{G_CANCELLABLE(g_object_ref(m_gone)), std::move(otherwise)};
    webkit_web_view_evaluate_javascript(view, uses_selection_keys, -1, "tessaline-selection-keys", nullptr, m_gone,
                                        on_answer, question);
}

}  // namespace tessaline::platform::gtk
