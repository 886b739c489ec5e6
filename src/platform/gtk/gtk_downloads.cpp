#include "platform/gtk/gtk_downloads.hpp"

#include <string>
#include <string_view>

#include "lib/encoding.hpp"
#include "lib/log.hpp"

namespace tessaline::platform::gtk {

namespace {

// A page can make a data: address of megabytes: the log keeps its start and its length.
std::string address_for_log(const char* uri) {
    constexpr size_t kept = 200;
    std::string_view text = uri ? uri : "";
    if (text.size() <= kept) return std::string(text);
    size_t cut = kept;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

std::string view_name(WebKitWebView* view) {
    const char* name = view ? gtk_widget_get_name(GTK_WIDGET(view)) : nullptr;
    return name ? name : "a page";
}

void log_refusal(WebKitWebView* view, const char* uri, std::string_view why) {
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    log::info(log::lib, "{}: refused a download of {} ({}); the page {} stays as it was", view_name(view),
              address_for_log(uri), std::string(why), address_for_log(page));
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
    // Cancelled as it started; the engine's own choice of a folder must not run all the same.
    webkit_download_cancel(download);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    log_refusal(webkit_download_get_web_view(download), request ? webkit_uri_request_get_uri(request) : nullptr,
                "pages never save files");
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    webkit_download_cancel(download);
}

// What the engine's own policy downloads: a Content-Disposition whose type is "attachment".
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* value = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (!value) return false;
    std::string_view type = value;
    type = trim_whitespace(type.substr(0, type.find(';')));
    return type.size() == 10 && g_ascii_strncasecmp(type.data(), "attachment", 10) == 0;
}

// Outside input: the response is the page's server's word. Only what the engine can show in
// the page goes on; anything it would save instead is ignored, which leaves the page (or the
// frame) on the document it has.
gboolean on_response(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    std::string why;
    if (is_attachment(response)) {
        why = "an attachment";
    } else if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
               webkit_uri_response_get_status_code(response) != SOUP_STATUS_NO_CONTENT) {
        const char* mime = webkit_uri_response_get_mime_type(response);
        why = std::string("a type the engine cannot show: ") + (mime && *mime ? mime : "none");
    } else {
        return FALSE;
    }
    log_refusal(view, webkit_uri_response_get_uri(response), why);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

bool saves_to_disk(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return true;
        default: return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    remove_download_items(menu);
    return FALSE;
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void keep_downloads_out(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_response), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

void remove_download_items(WebKitContextMenu* menu) {
    // A copy: a removal changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        if (saves_to_disk(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
        else if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item))
            remove_download_items(submenu);
    }
    g_list_free(items);
}

}  // namespace tessaline::platform::gtk
