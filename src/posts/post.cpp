/*
 * Writes scheduled posts, their targets and per-target results as JSON, and reads them back with
 * the same field names. Status and state enums go to and from text through two lookup tables.
 * Reading requires the core fields and lets the newer ones be missing, each then keeping its
 * default. target_key gives the identity used to tell targets apart, and listed_media_files
 * collects every file the posts name.
 */
#include "posts/post.hpp"

#include <array>

#include <fmt/format.h>

#include "lib/json_records.hpp"

namespace tessaline {

namespace {
// Indexed by PostStatus's numeric value, so the order must follow the enum: PostStatus::done is 2
// and writes and reads as "done".
constexpr std::array<std::string_view, 5> status_values{"pending", "posting", "done", "failed", "cancelled"};
// TargetState's table, in the order of its enum; a finished target is "posted", not "done".
constexpr std::array<std::string_view, 4> state_values{"pending", "posting", "posted", "failed"};

// A time field: a JSON integer in the signed 64-bit range, nothing else.
int64_t read_time(const Json& v) { return read_i64(v); }
}  // namespace

// The user agent is left out, so two targets that differ only there get one key.
std::string target_key(const PostTarget& target) {
    return fmt::format("{}|{}", platform_value(target.platform), target.profile);
}

std::string_view post_status_value(PostStatus status) { return status_values[static_cast<size_t>(status)]; }
std::string_view target_state_value(TargetState state) { return state_values[static_cast<size_t>(state)]; }
// Reads through the same tables that the writers index, so a written value reads back as the same
// member.
PostStatus read_post_status(const Json& v) { return read_enum_text<PostStatus>(v, status_values, "PostStatus"); }
TargetState read_target_state(const Json& v) { return read_enum_text<TargetState>(v, state_values, "TargetState"); }

Json to_json(const PostTarget& t) {
    return Json{{"platform", platform_value(t.platform)},
                {"profile", t.profile},
                {"userAgent", user_agent_value(t.user_agent)}};
}

// finishedAt is always written, as null when unset, while text is only added when the result has
// one.
Json to_json(const TargetResult& r) {
    Json j{{"target", to_json(r.target)},
           {"state", target_state_value(r.state)},
           {"message", r.message},
           {"finishedAt", r.finished_at ? Json(*r.finished_at) : Json(nullptr)},
           {"uncertain", r.uncertain}};
    if (r.text) j["text"] = *r.text;
    return j;
}

Json to_json(const ScheduledPost& p) {
    return Json{{"id", p.id},
                {"text", p.text},
                {"scheduledAt", p.scheduled_at},
                {"createdAt", p.created_at},
                {"status", post_status_value(p.status)},
                {"results", json_array(p.results)},
                {"media", json_array(p.media)},
                {"mediaPruned", p.media_pruned}};
}

Json to_json(const std::vector<ScheduledPost>& posts) { return json_array(posts); }

// A set, so a file named by several posts appears once.
std::set<std::string> listed_media_files(const std::vector<ScheduledPost>& posts) {
    std::set<std::string> files;
    for (const auto& post : posts) collect_media_files(post.media, files);
    return files;
}

// A missing userAgent leaves the target on the mobile default.
PostTarget read_post_target(const Json& v) {
    ObjectReader r(v, "struct PostTarget");
    PostTarget t;
    t.platform = read_platform(r.required("platform"));
    t.profile = read_name(r.required("profile"));
    if (r.has("userAgent")) t.user_agent = read_user_agent_mode(r.required("userAgent"));
    return t;
}

// Only target and state are required; a missing message, uncertain flag, finish time or text keeps
// its default of empty, false, unset and unset.
TargetResult read_target_result(const Json& v) {
    ObjectReader r(v, "struct TargetResult");
    TargetResult out;
    out.target = read_post_target(r.required("target"));
    out.state = read_target_state(r.required("state"));
    if (r.has("message")) out.message = read_string(r.required("message"));
    if (auto* f = r.optional("finishedAt")) out.finished_at = read_time(*f);
    if (r.has("uncertain")) out.uncertain = read_bool(r.required("uncertain"));
    if (auto* t = r.optional("text")) out.text = read_string(*t);
    return out;
}

// Media and mediaPruned may be missing, leaving an empty list and false; every other field must be
// present.
ScheduledPost read_scheduled_post(const Json& v) {
    ObjectReader r(v, "struct ScheduledPost");
    ScheduledPost p;
    p.id = read_string(r.required("id"));
    p.text = read_string(r.required("text"));
    p.scheduled_at = read_time(r.required("scheduledAt"));
    p.created_at = read_time(r.required("createdAt"));
    p.status = read_post_status(r.required("status"));
    p.results = read_vec<TargetResult>(r.required("results"), read_target_result);
    if (r.has("media")) p.media = read_media_list(r.required("media"));
    if (r.has("mediaPruned")) p.media_pruned = read_bool(r.required("mediaPruned"));
    return p;
}

}  // namespace tessaline
