#include "posts/post_creation.hpp"

#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "platform/app_services.hpp"
#include "lib/files.hpp"
#include "lib/ids.hpp"
#include "lib/unicode.hpp"
#include "posts/post_actions.hpp"
#include "posts/post_store.hpp"

namespace tessaline {

namespace {

constexpr int64_t past_grace_ms = 60'000;

std::map<std::string, std::string> read_variants(const Json& v) {
    if (!v.is_object()) throw_invalid_type(v, "a map");
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = read_string(it.value());
    return out;
}

std::string_view kind_word(MediaKind kind) {
    switch (kind) {
        case MediaKind::image: return "image";
        case MediaKind::gif: return "GIF";
        case MediaKind::video: return "video";
    }
    return "image";
}

uint64_t kind_limit(const MediaRules& rules, MediaKind kind) {
    switch (kind) {
        case MediaKind::image: return rules.image_bytes;
        case MediaKind::gif: return rules.gif_bytes;
        case MediaKind::video: return rules.video_bytes;
    }
    return 0;
}

// Re-derives what the page may not be trusted with: the size, kind and display name of each
// attachment come from its stored file and its type, never from the request.
std::vector<MediaAttachment> check_attachments(const AppServices& app, std::vector<MediaAttachment> media) {
    std::set<std::string> seen;
    for (auto& m : media) {
        if (!seen.insert(m.id).second) throw Error(fmt::format("`{}` is attached twice", m.name));
        fs::path path = media_file_path(app, m);
        uint64_t size = 0;
        try {
            ::close(open_media_file(path, m, std::nullopt, &size));
        } catch (const FileError& e) {
            // A link or a FIFO in its place is named as what it is; anything else means it is gone.
            if (e.refused()) throw;
            throw Error(fmt::format("`{}` is no longer staged; attach it again", m.name));
        }
        size_t dot = m.file.rfind('.');
        auto expected = extension_for_mime(m.mime);
        if (!expected || dot == std::string::npos || m.file.substr(dot + 1) != *expected)
            throw Error(fmt::format("`{}`: type does not match its file", m.name));
        m.kind = kind_for_mime(m.mime);
        m.size = size;
        m.name = sanitize_file_name(m.name);
    }
    return media;
}

// Why an edit cannot take its original's place: `status` is the first of the original's posts
// that is not pending, or none when no post has its id.
std::string original_left_queue(std::optional<PostStatus> status) {
    std::string_view why = "is no longer there";
    if (status) {
        switch (*status) {
            case PostStatus::pending: break;
            case PostStatus::posting: why = "is being sent right now"; break;
            case PostStatus::done: why = "has already gone out"; break;
            case PostStatus::failed: why = "was already sent and failed"; break;
            case PostStatus::cancelled: why = "was cancelled"; break;
        }
    }
    return fmt::format("{}{}", original_left_queue_lead, why);
}

// Takes the edited post out of the list, in the change that adds its replacement. The scheduler
// claims posts through the same turn of changes, so the original is either still pending here
// and never sent, or was claimed before and the edit is refused.
TakenOut take_out_original(std::vector<ScheduledPost>& posts, const std::string& id) {
    bool found = false;
    for (const auto& p : posts) {
        if (p.id != id) continue;
        found = true;
        if (p.status != PostStatus::pending) throw Error(original_left_queue(p.status));
    }
    if (!found) throw Error(original_left_queue(std::nullopt));
    return take_out_posts(posts, id);
}

size_t longest_post_text() {
    size_t longest = 0;
    for (Platform p : all_platforms()) longest = std::max<size_t>(longest, platform_info(p).char_limit);
    return longest;
}

void check_media_rules(const PlatformInfo& info, const std::vector<MediaAttachment>& media) {
    const MediaRules& rules = info.media;
    if (media.empty()) {
        if (rules.required)
            throw Error(fmt::format("{} posts need {} \u2014 text alone cannot be posted there", info.name,
                                    info.id == Platform::tiktok ? "a video" : "a photo or video"));
        return;
    }
    if (media.size() > rules.max_items)
        throw Error(fmt::format("{} allows {} attachments; this post has {}", info.name, rules.max_items, media.size()));
    for (const auto& m : media) {
        uint64_t limit = kind_limit(rules, m.kind);
        if (limit == 0) throw Error(fmt::format("{} does not accept {} uploads (`{}`)", info.name, kind_word(m.kind), m.name));
        if (m.size > limit)
            throw Error(fmt::format("{} allows {}s up to {}; `{}` is {}", info.name, kind_word(m.kind), format_size(limit),
                                    m.name, format_size(m.size)));
    }
    bool only_images = std::all_of(media.begin(), media.end(), [](auto& m) { return m.kind == MediaKind::image; });
    if (!rules.mixed && media.size() > 1 && !only_images)
        throw Error(fmt::format("on {} a GIF or video has to be the only attachment", info.name));
}

}  // namespace

NewPost read_new_post(const Json& v) {
    ObjectReader r(v, "struct NewPost");
    NewPost p;
    p.text = read_string(r.required("text"));
    p.targets = read_vec<PostTarget>(r.required("targets"), read_post_target);
    if (auto* at = r.optional("scheduledAt")) p.scheduled_at = read_i64(*at);
    if (r.has("media")) p.media = read_media_list(r.required("media"));
    if (r.has("variants")) p.variants = read_variants(r.required("variants"));
    if (auto* replaces = r.optional("replaces")) p.replaces = read_string(*replaces);
    return p;
}

ScheduledPost create_post(AppServices& app, NewPost request) {
    std::string text(trim_unicode_white_space(request.text));
    if (text.empty() && request.media.empty()) throw Error("the post is empty");
    if (request.targets.empty()) throw Error("pick at least one target");
    std::vector<MediaAttachment> media = check_attachments(app, std::move(request.media));

    std::vector<TargetResult> results;
    std::set<std::string> seen;
    for (const auto& target : request.targets) {
        std::string key = target_key(target);
        if (!seen.insert(key).second) continue;
        const PlatformInfo& info = platform_info(target.platform);
        std::optional<std::string> own;
        if (auto it = request.variants.find(key); it != request.variants.end()) {
            std::string_view variant = trim_unicode_white_space(it->second);
            if (!variant.empty() && variant != text) own = std::string(variant);
        }
        size_t count = count_code_points(own ? *own : text);
        if (count > info.char_limit)
            throw Error(fmt::format("{} allows {} characters; this post has {}", info.name, info.char_limit, count));
        check_media_rules(info, media);
        results.push_back(TargetResult{target, TargetState::pending, "", std::nullopt, false, std::move(own)});
    }
    // The post text is kept even when every target has its own text, and may go out with a
    // retry or an edit: it is held to the longest text that any network takes.
    if (size_t count = count_code_points(text); count > longest_post_text())
        throw Error(fmt::format("the post text has {} characters; no network takes more than {}", count,
                                longest_post_text()));

    const int64_t now = static_cast<int64_t>(app.now_ms());
    if (request.scheduled_at && *request.scheduled_at < now - past_grace_ms) throw Error("the scheduled time is in the past");

    ScheduledPost post;
    post.id = new_id();
    post.text = std::move(text);
    post.scheduled_at = request.scheduled_at.value_or(now);
    post.created_at = now;
    post.status = PostStatus::pending;
    post.results = std::move(results);
    post.media = std::move(media);

    // Queued only once it is on disk: a post that could not be saved is not sent either. An
    // edit's original goes in the same save, so a failed save keeps it as it was.
    std::optional<TakenOut> replaced;
    change_posts(app, [&](std::vector<ScheduledPost>& posts) {
        if (request.replaces) replaced = take_out_original(posts, *request.replaces);
        posts.push_back(post);
        if (replaced) replaced->still_listed = listed_media_files(posts);
        return true;
    });
    emit_post_update(app, post);
    if (replaced) finish_removal(app, *replaced);
    wake_scheduler(app.state<PostStore>());
    return post;
}

}  // namespace tessaline
