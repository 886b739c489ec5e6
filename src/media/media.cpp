#include "media/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/app_services.hpp"
#include "lib/files.hpp"
#include "lib/ids.hpp"
#include "lib/log.hpp"
#include "lib/unicode.hpp"
#include "lib/json_records.hpp"
#include "media/media_state.hpp"

namespace tessaline {

namespace {
constexpr std::array<std::string_view, 3> kind_values{"image", "gif", "video"};

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};
}  // namespace

std::string_view media_kind_value(MediaKind kind) { return kind_values[static_cast<size_t>(kind)]; }

MediaKind read_media_kind(const Json& v) { return read_enum_text<MediaKind>(v, kind_values, "MediaKind"); }

Json to_json(const MediaAttachment& m) {
    return Json{{"id", m.id},     {"name", m.name}, {"mime", m.mime}, {"kind", media_kind_value(m.kind)},
                {"size", m.size}, {"file", m.file}};
}

MediaAttachment read_media_attachment(const Json& v) {
    ObjectReader r(v, "struct MediaAttachment");
    MediaAttachment m;
    m.id = read_string(r.required("id"));
    m.name = read_string(r.required("name"));
    m.mime = read_string(r.required("mime"));
    m.kind = read_media_kind(r.required("kind"));
    m.size = read_u64(r.required("size"));
    m.file = read_name(r.required("file"));
    return m;
}

std::vector<MediaAttachment> read_media_list(const Json& v) {
    return read_vec<MediaAttachment>(v, read_media_attachment);
}

fs::path media_dir(const AppServices& app) {
    fs::path dir = app.paths().local_data_dir() / "media";
    std::error_code ec;
    create_directories_durably(dir, ec);
    if (ec) throw Error(fmt::format("could not create {}: {}", dir.string(), os_error_text(ec.value())));
    return dir;
}

namespace {
// Error texts end at a NUL; the name is shown whole, its NULs written as JSON writes them.
std::string shown_with_nul_escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out;
}
}  // namespace

fs::path media_file_path(const AppServices& app, const MediaAttachment& media) {
    // `file` comes from the page and from posts.json: a name that could reach outside the media
    // folder (a separator, "..", a hidden file) is refused before any path is built from it, and
    // so is a NUL, which would cut the path short and name another attachment's file.
    const std::string& file = media.file;
    if (file.empty() || file.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || file.front() == '.')
        throw Error(fmt::format("invalid media file name `{}`", shown_with_nul_escaped(file)));
    return media_dir(app) / file;
}

int open_media_file(const fs::path& path, const MediaAttachment& media, std::optional<uint64_t> expected_size,
                    uint64_t* size) {
    // The media folder is ours, but what lies in it is only trusted as far as it is a plain
    // file: a link would upload its target from anywhere, a FIFO would hang the reader for good.
    uint64_t found = 0;
    int fd;
    try {
        fd = open_regular_file(path, false, found);
    } catch (const FileError& e) {
        if (e.refused()) throw FileError(fmt::format("`{}`: {}", media.name, e.what()), 0);
        throw FileError(fmt::format("`{}`: {}", media.name, os_error_text(e.code())), e.code());
    }
    // Read in pieces, never whole: the size it was attached with is its limit.
    if (expected_size && found != *expected_size) {
        ::close(fd);
        throw FileError(fmt::format("`{}`: the file holds {} bytes, not the {} it was attached with", media.name,
                                    found, *expected_size),
                        0);
    }
    if (size) *size = found;
    return fd;
}

void delete_media_file(const AppServices& app, const MediaAttachment& media) {
    fs::path path;
    try {
        path = media_file_path(app, media);
    } catch (const Error&) {
        return;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        log::warn(log::media, "could not delete media {}: {}", path.string(), os_error_text(errno));
}

void collect_media_files(const std::vector<MediaAttachment>& media, std::set<std::string>& files) {
    for (const auto& m : media) files.insert(m.file);
}

std::string sanitize_file_name(std::string_view name) {
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string out;
    size_t kept = 0;
    for (size_t pos = 0; pos < name.size() && kept < 120;) {
        size_t start = pos;
        char32_t c = next_code_point(name, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        out.append(name.substr(start, pos - start));
        ++kept;
    }
    if (is_blank(out)) return "file";
    return out;
}

namespace {
// One type that can be attached: its MIME type, the extension of its stored files, and the name
// people know it by.
struct MediaType {
    std::string_view mime;
    std::string_view extension;
    std::string_view name;
};

// The accepted types, in the order the page offers them: staging, the page's file chooser and
// both refusal texts read this one table.
constexpr std::array<MediaType, 6> media_types{{
    {"image/jpeg", "jpg", "JPEG"},
    {"image/png", "png", "PNG"},
    {"image/webp", "webp", "WebP"},
    {"image/gif", "gif", "GIF"},
    {"video/mp4", "mp4", "MP4"},
    {"video/quicktime", "mov", "MOV"},
}};

// "JPEG, PNG, WebP, GIF, MP4 or MOV"
std::string accepted_type_names() {
    std::string out;
    for (size_t i = 0; i < media_types.size(); ++i) {
        if (i > 0) out += i + 1 == media_types.size() ? " or " : ", ";
        out += media_types[i].name;
    }
    return out;
}
}  // namespace

Json media_limits_json() {
    Json types = Json::array();
    for (const auto& type : media_types) types.push_back(type.mime);
    return Json{{"sizeCap", media_size_cap}, {"types", std::move(types)}, {"typeNames", accepted_type_names()}};
}

std::optional<std::string_view> extension_for_mime(std::string_view mime) {
    for (const auto& type : media_types)
        if (type.mime == mime) return type.extension;
    return std::nullopt;
}

MediaKind kind_for_mime(std::string_view mime) {
    if (mime == "image/gif") return MediaKind::gif;
    if (mime.starts_with("video/")) return MediaKind::video;
    return MediaKind::image;
}

namespace {
// `value` / 2^shift rounded to the nearest whole number, an exact tie going to the even one.
uint64_t divide_half_even(u128 value, unsigned shift) {
    u128 unit = static_cast<u128>(1) << shift;
    u128 q = value >> shift;
    u128 r = value & (unit - 1);
    u128 half = unit >> 1;
    if (r > half || (r == half && (q & 1))) ++q;
    return static_cast<uint64_t>(q);
}
}  // namespace

std::string format_size(uint64_t n) {
    if (n >= (uint64_t{1} << 30)) {
        uint64_t tenths = divide_half_even(static_cast<u128>(n) * 10, 30);
        return fmt::format("{}.{} GB", tenths / 10, tenths % 10);
    }
    if (n >= (uint64_t{1} << 20)) return fmt::format("{} MB", divide_half_even(n, 20));
    return fmt::format("{} KB", (n + 1023) / 1024);
}

std::string decode_name_header(const std::optional<std::string>& value) {
    // The header is outside input: only tab and visible ASCII are taken, the rest means the page
    // did not encode the name, and the decoded bytes are read leniently as UTF-8.
    if (!value) return "file";
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return "file";
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const std::string& s = *value;
    std::string bytes;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            bytes += s[i];
        }
    }
    return to_utf8_lossy(bytes);
}

namespace {

std::optional<std::string> header_text(const RawBody& body, const std::string& name) {
    auto it = body.headers.find(name);
    if (it == body.headers.end()) return std::nullopt;
    return it->second;
}

std::string read_type_header(const RawBody& body) {
    auto value = header_text(body, "x-qz-type");
    if (!value) return "";
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return "";
    return *value;
}

}  // namespace

std::string_view check_stage_request(const std::string& name, const std::string& mime, uint64_t size) {
    auto extension = extension_for_mime(mime);
    if (!extension)
        throw Error(fmt::format("`{}`: unsupported type `{}` \u2014 use {}", name, mime, accepted_type_names()));
    if (size == 0) throw Error(fmt::format("`{}` is empty", name));
    if (size > media_size_cap)
        throw Error(fmt::format("`{}` is {}; Tessaline can attach files up to {}", name, format_size(size),
                                format_size(media_size_cap)));
    return *extension;
}

MediaAttachment stage_media(AppServices& app, const RawBody& body) {
    MediaAttachment m;
    m.name = sanitize_file_name(decode_name_header(header_text(body, "x-qz-name")));
    m.mime = read_type_header(body);
    std::string_view extension = check_stage_request(m.name, m.mime, body.bytes.size());
    m.kind = kind_for_mime(m.mime);
    m.size = body.bytes.size();
    fs::path dir = media_dir(app);
    // A name is never reused: should an earlier file hold the new id (a clock that stepped back
    // across a restart), the next id is taken instead of overwriting it.
    for (int attempt = 0;; ++attempt) {
        m.id = new_id();
        m.file = fmt::format("{}.{}", m.id, extension);
        try {
            // Written straight from the request buffer: the body is never copied again.
            std::string_view bytes(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size());
            if (create_file_exclusive(dir / m.file, bytes)) return m;
        } catch (const Error& e) {
            throw Error(fmt::format("could not store `{}`: {}", m.name, e.what()));
        }
        if (attempt == 16) throw Error(fmt::format("could not store `{}`: {}", m.name, os_error_text(EEXIST)));
    }
}

std::vector<MediaAttachment> copy_media(AppServices& app, const std::vector<MediaAttachment>& media) {
    std::vector<MediaAttachment> copies;
    std::vector<std::string> missing;
    for (const auto& source : media) {
        fs::path from = media_file_path(app, source);
        int fd;
        try {
            fd = open_media_file(from, source, std::nullopt);
        } catch (const FileError& e) {
            // Gone, or no regular file of ours (a link, a FIFO): nothing to copy.
            if (e.refused() || e.code() == ENOENT) {
                missing.push_back(source.name);
                continue;
            }
            throw Error(fmt::format("could not copy `{}`: {}", source.name, os_error_text(e.code())));
        }
        size_t dot = source.file.rfind('.');
        std::string extension = dot == std::string::npos ? "bin" : source.file.substr(dot + 1);
        MediaAttachment copy = source;
        copy.id = new_id();
        copy.file = fmt::format("{}.{}", copy.id, extension);
        FileCloser closer{fd};
        fs::path dir = media_dir(app);
        try {
            // Created exclusively, so a copy never replaces another attachment.
            copy_to_new_file(fd, dir / copy.file);
        } catch (const Error& e) {
            throw Error(fmt::format("could not copy `{}`: {}", source.name, e.what()));
        }
        copies.push_back(std::move(copy));
        // On disk before it is answered (the file is flushed as it is made): a post may list it
        // the moment the page has it.
        try {
            flush_folder(dir);
        } catch (const Error& e) {
            throw Error(fmt::format("could not copy `{}`: {}", source.name, e.what()));
        }
    }
    if (!missing.empty()) {
        for (const auto& copy : copies) delete_media_file(app, copy);
        throw Error(fmt::format("no longer available: {}", fmt::join(missing, ", ")));
    }
    return copies;
}

void delete_unlisted_media(const AppServices& app, const std::vector<MediaAttachment>& media,
                           const std::set<std::string>& listed) {
    for (const auto& m : media)
        if (!listed.contains(m.file)) delete_media_file(app, m);
}

void discard_media(AppServices& app, const std::vector<MediaAttachment>& media) {
    auto& in_use = app.state<MediaState>().files_in_use;
    // Without the posts' answer any file may be listed: none is deleted.
    if (!in_use) return;
    delete_unlisted_media(app, media, in_use(app));
}

}  // namespace tessaline
