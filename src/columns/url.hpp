#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// An absolute address, parsed and written out in one normal form: scheme and host in lower
// case, the scheme's default port dropped, dot segments removed.
struct Url {
    std::string scheme;
    std::optional<std::string> host;  // absent or empty in the text: nullopt
    int port = -1;                    // -1: none, or the scheme's default
    std::string text;                 // the whole address in normal form
};

// Throws Error with the parser's message when `text` is not an absolute address.
Url parse_url(std::string_view text);

// "scheme://host[:port]", without user information, path, query or fragment.
std::string url_origin(const Url& url);

// The scheme of an absolute address in lower case, without a full parse; nullopt when none.
std::optional<std::string> url_scheme(std::string_view text);

}  // namespace tessaline
