#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_registry.hpp"
#include "lib/data_limits.hpp"
#include "lib/json.hpp"

namespace tessaline {

class AppServices;
namespace fs = std::filesystem;

enum class MediaKind : uint8_t { image, gif, video };

std::string_view media_kind_value(MediaKind kind);
MediaKind read_media_kind(const Json& v);

// One staged or stored attachment. Its file in the media folder is named by `file`.
struct MediaAttachment {
    std::string id;
    std::string name;
    std::string mime;
    MediaKind kind = MediaKind::image;
    uint64_t size = 0;
    std::string file;

    bool operator==(const MediaAttachment&) const = default;
};

Json to_json(const MediaAttachment& media);
MediaAttachment read_media_attachment(const Json& v);
std::vector<MediaAttachment> read_media_list(const Json& v);

// Staged bodies larger than this are refused.
inline constexpr uint64_t media_size_cap = limits::media_file;

// The media folder under the local data folder, created with its parents on every call.
fs::path media_dir(const AppServices& app);
// The stored file of an attachment; refuses a `file` that could name anything outside the
// media folder.
fs::path media_file_path(const AppServices& app, const MediaAttachment& media);
// Opens the stored file at `path` of an attachment for reading as a file of ours: never through
// a symbolic link, never waiting on a FIFO or a device, a regular file only and, when
// `expected_size` is given, of that size. Answers the descriptor
// (the caller closes it) and sets `size` when given. Throws FileError with a text naming the
// attachment and the file; its code is the system's error, or 0 when the file was refused.
int open_media_file(const fs::path& path, const MediaAttachment& media, std::optional<uint64_t> expected_size,
                    uint64_t* size = nullptr);
// Removes the stored file; a file that is gone is no error and other failures are only logged.
void delete_media_file(const AppServices& app, const MediaAttachment& media);
void collect_media_files(const std::vector<MediaAttachment>& media, std::set<std::string>& files);

// The answer of `get_media_limits`: what staging accepts, so that the page can refuse a file
// before it reads the file into memory.
Json media_limits_json();

std::string sanitize_file_name(std::string_view name);
std::optional<std::string_view> extension_for_mime(std::string_view mime);
MediaKind kind_for_mime(std::string_view mime);
std::string format_size(uint64_t bytes);
// The user's file name from the `x-qz-name` header (absent: nullopt), before sanitising.
std::string decode_name_header(const std::optional<std::string>& value);

// Deletes the attachments' files that are not among `listed` (the files the stored posts list): a
// file that another stored post still lists is never deleted.
void delete_unlisted_media(const AppServices& app, const std::vector<MediaAttachment>& media,
                           const std::set<std::string>& listed);

// The checks of a staged body, in their order: its type, then its size. Answers the extension.
std::string_view check_stage_request(const std::string& name, const std::string& mime, uint64_t size);

// The command bodies.
MediaAttachment stage_media(AppServices& app, const RawBody& body);
std::vector<MediaAttachment> copy_media(AppServices& app, const std::vector<MediaAttachment>& media);
void discard_media(AppServices& app, const std::vector<MediaAttachment>& media);

}  // namespace tessaline
