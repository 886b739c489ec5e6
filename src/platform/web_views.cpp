/*
 * Checks arguments before handing them to the WebViews class's `_impl` hooks: labels must be
 * non-empty, geometry finite, script world and argument names limited to plain ASCII characters,
 * and text arguments UTF-8 without NUL. Most public methods check on the caller's thread, throw
 * Error on bad input, then forward to one hook. It also turns process-end and dialog enums into
 * display text. It computes placement too: run_placement shifts every view down by the shell's
 * height beyond the viewport and drives a PlacementTarget view by view.
 */
#include "platform/web_views.hpp"

#include <algorithm>
#include <cmath>

#include "lib/files.hpp"

namespace tessaline::platform {
namespace {

// Only emptiness is checked here; any other label text passes.
void check_label(const std::string& label) {
    if (label.empty()) throw Error("web view label is empty");
}

bool is_identifier(const std::string& name) {
    // `letter` accepts ASCII letters, underscore and dollar; digits may follow but not lead, so
    // `a1` and `$x` pass while `1a` and non-ASCII bytes fail.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
    return !name.empty() && letter(name[0]) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

void check_finite(double a, double b) {
    // Rejects NaN and infinities; negative values pass.
    if (!std::isfinite(a) || !std::isfinite(b)) throw Error("web view geometry must be finite");
}

}  // namespace

// The fallback text covers a value outside the listed enumerators, such as one cast from an
// integer.
const char* web_process_end_text(WebProcessEnd reason) {
    switch (reason) {
        case WebProcessEnd::crashed: return "crashed";
        case WebProcessEnd::out_of_memory: return "out of memory";
        case WebProcessEnd::ended_by_program: return "ended by the program";
    }
    return "ended";
}

const char* page_dialog_kind_text(PageDialogKind kind) {
    switch (kind) {
        case PageDialogKind::alert: return "alert";
        case PageDialogKind::confirm: return "confirm";
        case PageDialogKind::prompt: return "prompt";
        case PageDialogKind::leave: return "leave box";
    }
    return "dialog";
}

void check_script_world(const std::string& world) {
    // At most 64 ASCII letters, digits, hyphens or underscores, so `main-world` passes while `a.b`
    // or an empty name fails.
    bool plain = !world.empty() && world.size() <= 64 &&
                 std::all_of(world.begin(), world.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_';
                 });
    if (!plain) throw Error("invalid script world name `" + world + "`");
}

void WebViews::create(WebViewSpec spec) {
    check_label(spec.label);
    // An empty world name is allowed and skips the check.
    if (!spec.script_world.empty()) check_script_world(spec.script_world);
    check_finite(spec.bounds.x, spec.bounds.y);
    check_finite(spec.bounds.width, spec.bounds.height);
    if (exists_impl(spec.label)) throw Error("a webview with label `" + spec.label + "` already exists");
    create_impl(std::move(spec));
}

// An empty label gives false instead of throwing, unlike the other label methods.
bool WebViews::exists(const std::string& label) { return !label.empty() && exists_impl(label); }
std::vector<std::string> WebViews::labels() { return labels_impl(); }

void WebViews::close(const std::string& label) {
    check_label(label);
    close_impl(label);
}

void WebViews::set_position(const std::string& label, double x, double y) {
    check_label(label);
    check_finite(x, y);
    set_position_impl(label, x, y);
}

void WebViews::set_size(const std::string& label, double width, double height) {
    check_label(label);
    check_finite(width, height);
    // Negative sizes are clamped to zero; positions may be negative.
    set_size_impl(label, std::max(width, 0.0), std::max(height, 0.0));
}

void WebViews::show(const std::string& label) {
    check_label(label);
    set_visible_impl(label, true);
}

void WebViews::hide(const std::string& label) {
    check_label(label);
    set_visible_impl(label, false);
}

PhysicalSize WebViews::physical_size(const std::string& label) {
    check_label(label);
    return physical_size_impl(label);
}

double WebViews::scale_factor() { return scale_factor_impl(); }

// Returns how many logical pixels the shell's height exceeds the viewport, rounded and never
// negative: 1500 physical at scale 2 with viewport 700 gives 750 - 700 = 50, while 1400 at scale 2
// gives 0.
double shell_offset(double physical_height, double scale, double viewport_height) {
    double offset = physical_height / scale - viewport_height;
    // The negated test also turns a NaN offset into 0.
    if (!(offset > 0)) return 0;
    return std::round(offset);  // halves go away from zero
}

void WebViews::place(PlacementRequest request) {
    // Only the viewport height is checked here, alongside each view's label and box.
    if (!std::isfinite(request.viewport_height)) throw Error("web view geometry must be finite");
    for (auto& v : request.views) {
        check_label(v.label);
        check_finite(v.box.x, v.box.y);
        check_finite(v.box.width, v.box.height);
    }
    place_impl(request);
}

void WebViews::run_placement(const PlacementRequest& request, PlacementTarget& target) {
    // An unset hidden callback counts as not hidden.
    bool hidden = request.hidden && request.hidden();
    double offset = 0;
    if (target.has_shell()) {
        // When request.window is false, the target's scale is not asked and the physical height is
        // divided by 1.
        double scale = request.window ? target.scale() : 1;
        offset = shell_offset(target.shell_physical_height(), scale, request.viewport_height);
    }
    for (auto& v : request.views) {
        // Labels the target does not have are skipped without error.
        if (!target.has(v.label)) continue;
        bool show = !hidden && v.visible;
        // Hiding before the move and showing after the resize keeps a view from being visible at a
        // half-applied box.
        if (!show) target.set_visible(v.label, false);
        // A hidden view takes its box too: shown later, it comes back at its size, not an old one.
        target.move(v.label, v.box.x, v.box.y + offset);
        // Width and height are at least 1 here, so a 0 by 0 box becomes 1 by 1, unlike set_size,
        // which allows 0.
        target.resize(v.label, std::max(v.box.width, 1.0), std::max(v.box.height, 1.0));
        if (show) target.set_visible(v.label, true);
    }
}

void WebViews::load_url(const std::string& label, const std::string& url) {
    check_label(label);
    load_url_impl(label, url);
}

void WebViews::load_html(const std::string& label, const std::string& html, const std::string& address) {
    check_label(label);
    // Required even though the HTML itself is given inline.
    if (address.empty()) throw Error("a page shown in a web view needs its address");
    load_html_impl(label, html, address);
}

void WebViews::reload(const std::string& label) {
    check_label(label);
    reload_impl(label);
}

bool WebViews::go_back(const std::string& label) {
    check_label(label);
    return go_back_impl(label);
}

void WebViews::set_content_filter(const std::string& label, const std::optional<std::string>& filter_id) {
    check_label(label);
    // nullopt passes through; an engaged but empty id is refused.
    if (filter_id && filter_id->empty()) throw Error("content filter id is empty");
    set_content_filter_impl(label, filter_id);
}

std::string WebViews::current_url(const std::string& label) {
    check_label(label);
    return current_url_impl(label);
}

void WebViews::open_devtools(const std::string& label) {
    check_label(label);
    open_devtools_impl(label);
}

void WebViews::evaluate(const std::string& label, const std::string& script) {
    check_label(label);
    evaluate_impl(label, script);
}

bool WebViews::evaluate_async(const std::string& label, std::string script, EvaluateDone done,
                              const std::string& world) {
    check_label(label);
    // A missing completion is refused up front.
    if (!done) throw Error("evaluate_async needs a completion");
    if (!world.empty()) check_script_world(world);
    return evaluate_async_impl(label, std::move(script), std::move(done), world);
}

bool WebViews::call_async(const std::string& label, ScriptCall call, EvaluateDone done, const std::string& world) {
    check_label(label);
    if (!done) throw Error("call_async needs a completion");
    if (!world.empty()) check_script_world(world);
    // Each argument name must be an identifier; only string values get the text checks below.
    for (const auto& [name, value] : call.arguments) {
        if (!is_identifier(name)) throw Error("invalid script argument name `" + name + "`");
        // Checked here, on the caller's thread: a piece of an attachment is 1.4 MB.
        if (auto* text = std::get_if<std::string>(&value)) {
            if (!is_valid_utf8(*text)) throw Error("script argument `" + name + "` is not UTF-8");
            if (text->find('\0') != std::string::npos) throw Error("script argument `" + name + "` holds a NUL");
        }
    }
    return call_async_impl(label, std::move(call), std::move(done), world);
}

bool WebViews::snapshot_jpeg(const std::string& label, SnapshotDone done) {
    check_label(label);
    return snapshot_jpeg_impl(label, std::move(done));
}

void WebViews::emit_to_shell(const std::string& event, const std::string& payload_json) {
    // Only the event name is checked; payload_json is passed on as given.
    if (event.empty()) throw Error("event name is empty");
    emit_to_shell_impl(event, payload_json);
}

}  // namespace tessaline::platform
