#include "columns/url.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "lib/error.hpp"

namespace tessaline {
namespace {

constexpr auto parse_flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Whether the host and port, as written in the text, hold a percent escape. The parser decodes
// those (in every mode it has), so the text itself is read: the authority runs from the "//"
// after the scheme to the next "/", "?" or "#", and the host starts after its last "@".
bool host_written_with_escape(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return false;
    std::string_view authority = text.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return host.find('%') != std::string_view::npos;
}

// A host the checks can judge: a plain name or an IPv4 address (names of letters, digits, "-",
// "." and "_"), or an IPv6 literal, which the parser only gives for one written in brackets.
bool is_plain_host(const std::string& host) {
    if (host.find(':') != std::string::npos) return g_hostname_is_ip_address(host.c_str());
    return std::all_of(host.begin(), host.end(), is_host_char);
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
    std::string owned(text);
    std::unique_ptr<char, GFreeDeleter> scheme(g_uri_parse_scheme(owned.c_str()));
    if (!scheme) return std::nullopt;
    return ascii_lower(scheme.get());
}

std::string url_origin(const Url& url) {
    std::string out = url.scheme + "://";
    if (url.host) out += url.host->find(':') != std::string::npos ? "[" + *url.host + "]" : *url.host;
    if (url.port >= 0) out += ":" + std::to_string(url.port);
    return out;
}

Url parse_url(std::string_view text) {
    // Addresses arrive from pages and from a file the user may edit. Browsers read a backslash
    // as a slash and drop tabs and line breaks, where an RFC parser reads them otherwise; such an
    // address could name one host to us and another to the engine, so it is not accepted at all.
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\\' || u <= 0x20 || u == 0x7f) throw Error("invalid character in address");
    }
    std::string owned(text);
    GError* error = nullptr;
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), parse_flags, &error));
    if (!uri) {
        std::string message = error ? error->message : "not an absolute address";
        if (error) g_error_free(error);
        throw Error(message);
    }
    Url out;
    out.scheme = ascii_lower(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    if (host && *host) {
        // The parser decodes a percent-escaped host, and a decoded ":" or "/" would make it
        // read as an IPv6 literal or carry a path into the host; the engine reads such a text
        // otherwise. So a host is taken only as it was written, and only in a plain form.
        std::string lowered = ascii_lower(host);
        if (host_written_with_escape(text) || !is_plain_host(lowered)) throw Error("invalid host in address");
        out.host = lowered;
    }
    // Without a host, a path that begins with "//" would be written out as an authority:
    // "https:////evil.example/" names no host to the parser and evil.example to a browser.
    const char* path = g_uri_get_path(uri.get());
    if (!out.host && std::string_view(path).starts_with("//")) throw Error("invalid address: no host before \"//\"");
    out.port = g_uri_get_port(uri.get());
    if ((out.scheme == "https" && out.port == 443) || (out.scheme == "http" && out.port == 80)) out.port = -1;
    std::unique_ptr<char, GFreeDeleter> joined(g_uri_join(
        parse_flags, out.scheme.c_str(), g_uri_get_userinfo(uri.get()), out.host ? out.host->c_str() : nullptr,
        g_uri_get_port(uri.get()), path, g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    out.text = joined ? joined.get() : owned;
    return out;
}

}  // namespace tessaline
