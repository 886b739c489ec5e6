#include "lib/resources.hpp"

#include <gio/gio.h>

extern "C" GResource* tessaline_get_resource(void);

namespace tessaline {

std::optional<std::string> embedded_file(std::string_view path) {
    // Referencing the generated resource keeps it linked in from the static library.
    static GResource* resource = tessaline_get_resource();
    std::string full = "/com/hadrow/tessaline/" + std::string(path);
    GBytes* bytes = g_resource_lookup_data(resource, full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", size);
    g_bytes_unref(bytes);
    return out;
}

}  // namespace tessaline
