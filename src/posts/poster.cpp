/*
 * The poster driver's helpers: they build the composer address and the config and scripts put into
 * a site's page, read the status the page reports back, work out each post's deadline from its
 * attachment sizes, and turn failures and site dialogs into one-line error texts. Replies go
 * through `read_poster_status`, which refuses a status that repeats a top-level status key and
 * unwraps a status sent as a JSON string once. `SiteDialogs` gathers dialogs while a post runs.
 * `naming_site_dialogs` and `dialog_before_press_text` fold its text into the failure message.
 */
#include "posts/poster.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "columns/url.hpp"
#include "injection/page_script.hpp"
#include "lib/encoding.hpp"
#include "lib/files.hpp"
#include "lib/unicode.hpp"

namespace tessaline {
namespace {

constexpr uint64_t mebibyte = 1'048'576;
constexpr uint64_t base_deadline_seconds = 75;
// 3 s for the pieces and the site's upload, 2 s for the site's word after Post, which the
// page waits for as long.
constexpr uint64_t seconds_per_mebibyte = 5;
// Caps the size-based time at 875 started mebibytes (4,375 / 5), so no deadline exceeds 4,450 s.
constexpr uint64_t most_extra_seconds = 4'375;

// C0 controls, DEL and the C1 range U+0080–U+009F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

constexpr std::string_view status_keys[] = {"state", "message", "composer", "boot", "clicked"};

bool is_status_key(std::string_view key) {
    return std::find(std::begin(status_keys), std::end(status_keys), key) != std::end(status_keys);
}

// The status fields the driver reads; the page keeps more, which are passed over.
std::optional<PosterStatus> status_from(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    PosterStatus status;
    // An absent key passes only when it is not required. A present key that is not a string fails
    // the whole status.
    auto text = [&](const char* key, std::string& out, bool required) {
        auto it = value.find(key);
        if (it == value.end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    // An absent flag leaves the field's default. A present non-boolean fails.
    auto flag = [&](const char* key, bool& out) {
        auto it = value.find(key);
        if (it == value.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    // Only "state" must be present; any wrongly typed field makes the reply unreadable.
    if (!text("state", status.state, true) || !text("message", status.message, false) ||
        !text("boot", status.boot, false) || !flag("composer", status.composer) || !flag("clicked", status.clicked))
        return std::nullopt;
    return status;
}

std::optional<PosterStatus> read_status_text(std::string_view text, bool unwrap_string) {
    // A status that names one of its own fields twice is not read: which one the page meant is unknown.
    bool repeated_status_key = false;
    Json value;
    try {
        value = parse_json(text, [&](const JsonPath& object, const std::string& key) {
            // Only a repeat at the top level and of a key the driver reads counts; repeats inside
            // nested values or of other keys are let through.
            if (object.empty() && is_status_key(key)) repeated_status_key = true;
        });
    } catch (const Error&) {
        return std::nullopt;
    }
    if (repeated_status_key) return std::nullopt;
    if (auto status = status_from(value)) return status;
    // A status sent as a JSON string is unwrapped only once (`false`), so a string inside a string
    // is not read.
    if (unwrap_string && value.is_string()) return read_status_text(value.get<std::string>(), false);
    return std::nullopt;
}

struct ComposerPath {
    const char* path;
    bool prefilled;
};

// A prefilled path gets the text in its query. For the others, the text reaches the page only
// through the config.
ComposerPath composer_path(Platform platform) {
    switch (platform) {
        case Platform::x: return {"/intent/post", true};
        case Platform::threads: return {"/intent/post", true};
        case Platform::facebook: return {"/", false};
        case Platform::linkedin: return {"/feed/?shareActive=true", true};
        case Platform::instagram: return {"/", false};
        case Platform::tiktok: return {"/upload", false};
    }
    // Reached only by a value outside the listed platforms.
    return {"/", false};
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string valid = is_valid_utf8(text) ? std::string(text) : to_utf8_lossy(text);
    std::string out = "\"";
    for (size_t pos = 0; pos < valid.size();) {
        size_t begin = pos;
        char32_t c = next_code_point(valid, pos);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (is_control(c)) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else out.append(valid, begin, pos - begin);
    }
    out += "\"";
    return out;
}

std::string debug_form(const PosterOutcome& outcome) {
    if (outcome.ok()) return "Ok(" + debug_quoted(outcome.text()) + ")";
    const PostFailure& f = outcome.failure();
    return fmt::format("Err(PostFailure {{ message: {}, clicked: {} }})", debug_quoted(f.message), f.clicked);
}

std::optional<PosterStatus> read_poster_status(std::string_view reply) { return read_status_text(reply, true); }

// Keeps ASCII letters, digits and `*-._`, turns a space into `+`, and percent-encodes every other
// byte in upper-case hex, e.g. "a b/é" becomes "a+b%2F%C3%A9".
std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (kept) out += ch;
        else if (c == ' ') out += '+';
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string composer_url(std::string_view default_url, Platform platform, std::string_view text) {
    Url site = parse_url(default_url);
    ComposerPath composer = composer_path(platform);
    std::string address = url_origin(site) + composer.path;
    if (composer.prefilled) {
        // A path that already has a query, as "/feed/?shareActive=true" does, takes the text after
        // `&`.
        address += address.find('?') == std::string::npos ? '?' : '&';
        address += "text=" + form_urlencode(text);
    }
    // Parsed again, so the answer is the parser's form of the address.
    return parse_url(address).text;
}

// Mobile is kept only for the three platforms listed and only when the target asks for it; every
// other case gets desktop.
UserAgentMode poster_user_agent(const PostTarget& target) {
    bool has_mobile_site =
        target.platform == Platform::x || target.platform == Platform::threads || target.platform == Platform::facebook;
    return has_mobile_site && target.user_agent == UserAgentMode::mobile ? UserAgentMode::mobile
                                                                          : UserAgentMode::desktop;
}

std::string poster_config(const std::string& label, const std::string& text, const std::vector<MediaAttachment>& media,
                          Platform platform, bool check) {
    Json files = Json::array();
    for (const auto& m : media) files.push_back(Json{{"name", m.name}, {"size", m.size}, {"type", m.mime}});
    Json config = Json::object();
    config["check"] = check;
    config["id"] = label;
    config["media"] = std::move(files);
    config["mode"] = "poster";
    config["platform"] = to_json(platform);
    // This program presses only on request, once the press is recorded; a script that does not
    // read the key presses by itself, and its press is recorded as soon as it is reported.
    config["pressOnRequest"] = true;
    config["text"] = text;
    // Sorted keys make the same config always give the same text.
    return to_sorted_compact(config);
}

std::string poster_init_script(std::string_view config_json, std::string_view poster_script) {
    return strict_page_script(config_json, {poster_script});
}

uint64_t poster_deadline_seconds(const std::vector<MediaAttachment>& media) {
    uint64_t total = 0;
    // A saturating sum: a total that would overflow stays at UINT64_MAX instead of wrapping.
    for (const auto& m : media) total = m.size > UINT64_MAX - total ? UINT64_MAX : total + m.size;
    // Rounds up to started mebibytes, e.g. 1 byte gives 1 MiB and 80 s, and 2.5 MiB gives 3 MiB
    // and 90 s.
    uint64_t started_mebibytes = total / mebibyte + (total % mebibyte != 0 ? 1 : 0);
    return base_deadline_seconds + std::min(seconds_per_mebibyte * started_mebibytes, most_extra_seconds);
}

platform::WebViews::ScriptCall receive_call(size_t index, std::string_view piece) {
    std::string base64;
    append_base64(base64, piece);
    // Without `__qzPoster`, the `&&` makes the call answer a falsy value instead of throwing.
    return {"return window.__qzPoster && window.__qzPoster.receive(index, piece);",
            {{"index", static_cast<int64_t>(index)}, {"piece", std::move(base64)}}};
}

std::string finish_script(size_t index) {
    return fmt::format("window.__qzPoster && window.__qzPoster.finish({})", index);
}

std::string press_script(std::string_view boot) {
    // The boot is the page's text: it goes in as a JSON string, never as code.
    std::string literal = Json(std::string(boot)).dump(-1, ' ', true, Json::error_handler_t::replace);
    // Evaluates to true only when `press` exists and answers exactly `true`.
    return fmt::format(
        "window.__qzPoster && typeof window.__qzPoster.press === \"function\" ? window.__qzPoster.press({}) === true "
        ": false",
        literal);
}

namespace {

constexpr size_t named_dialogs = 3;
constexpr size_t dialog_code_points = 120;

// A page's text on one line for an error: every run of white space or control characters one
// space, trimmed, its start kept.
std::string one_line(std::string_view text) {
    std::string out;
    bool gap = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t begin = pos;
        char32_t c = next_code_point(text, pos);
        // `gap` is set only after some output, so leading white space is dropped. A space is
        // written only before a kept character, so trailing white space is dropped as well.
        if (is_unicode_white_space(c) || is_control(c)) {
            gap = !out.empty();
            continue;
        }
        // Marks that turn the direction of the text would turn the rest of the error with it.
        bool direction_mark =
            c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (direction_mark) continue;
        if (gap) out += ' ';
        gap = false;
        // Writes U+FFFD in its proper encoding, whatever bytes it was decoded from.
        if (c == U'\uFFFD') out += "\uFFFD";
        else out.append(text, begin, pos - begin);
    }
    // Keeps at most the first 120 code points.
    return cut_code_points(out, dialog_code_points);
}

}  // namespace

void SiteDialogs::add(const platform::PageDialog& dialog) {
    // Once a dialog of any kind other than `leave` has been added, this stays true.
    m_spoke = m_spoke || dialog.kind != platform::PageDialogKind::leave;
    platform::PageDialog kept{dialog.kind, one_line(dialog.text)};
    // A repeat of the same text is dropped. Empty texts count as repeats only when their kind also
    // matches.
    for (const auto& named : m_named)
        if (named.text == kept.text && (!kept.text.empty() || named.kind == kept.kind)) return;
    // Past three distinct dialogs, later ones only set `m_more`.
    if (m_named.size() < named_dialogs) m_named.push_back(std::move(kept));
    else m_more = true;
}

std::string SiteDialogs::text() const {
    if (m_named.empty()) return "";
    std::string out = "the site showed ";
    for (size_t i = 0; i < m_named.size(); ++i) {
        // With two named dialogs and no more, this gives `"A" and "B"`. With three and more, it
        // gives `"A", "B", "C" and more`.
        if (i > 0) out += i + 1 == m_named.size() && !m_more ? " and " : ", ";
        const auto& d = m_named[i];
        if (d.text.empty()) out += fmt::format("an empty {}", platform::page_dialog_kind_text(d.kind));
        else out += "\"" + d.text + "\"";
    }
    if (m_more) out += " and more";
    return out;
}

PosterOutcome naming_site_dialogs(PosterOutcome outcome, const SiteDialogs& dialogs) {
    if (outcome.ok() || dialogs.empty()) return outcome;
    const PostFailure& f = outcome.failure();
    // The original message comes first and the dialogs follow after "; ". An empty message is
    // replaced by the dialog text alone.
    std::string message = f.message.empty() ? dialogs.text() : f.message + "; " + dialogs.text();
    return PosterOutcome::failure(std::move(message), f.clicked);
}

std::string dialog_before_press_text(const SiteDialogs& dialogs) {
    return dialogs.text() + " before Post was pressed — not posted";
}

PosterOutcome timeout_outcome(bool clicked, bool pushed) {
    // A press is checked first and keeps `clicked` true. Otherwise, whether anything was pushed
    // picks which of the two texts is used.
    if (clicked) return PosterOutcome::failure(timeout_clicked_text, true);
    if (!pushed) return PosterOutcome::failure(timeout_no_composer_text, false);
    return PosterOutcome::failure(timeout_attachments_text, false);
}

}  // namespace tessaline
