#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>

#include "columns/catalogue.hpp"
#include "columns/column_webviews.hpp"
#include "columns/navigation_policy.hpp"
#include "columns/url.hpp"
#include "lib/files.hpp"
#include "platform/gtk/gtk_content_filters.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/gtk/gtk_program.hpp"

// A test build of the program. A release build takes its release address, release key and
// release page from build settings and trusts only the built-in roots; this build takes them
// from its command line and trusts the test certificate authority given there, so that a test
// can point it at a loopback release server with a throwaway key. It can also put a network on
// a loopback fixture site (its one host, and the only place its pages may go), and have the
// pages of every network trust the certificate of an https fixture site on localhost and
// 127.0.0.1. Only tests start it; it is never installed. The first automatic update check and
// the first rules refresh, 20 s after the start in the program, may come sooner, so that a test
// need not wait for them.
//   --updater-endpoint URL  --updater-pubkey KEY  --releases-url URL  --updater-roots PEM-FILE
//   --updater-first-delay-ms MS  --rules-first-delay-ms MS  --trust-certificate PEM-FILE
//   --site PLATFORM=ORIGIN (for example x=http://localhost:4711), as often as needed
int main(int argc, char** argv) {
    tessaline::platform::gtk::run_filter_compiler_if_asked(argc, argv);
    tessaline::RunOptions options;
    std::map<tessaline::Platform, tessaline::ColumnSite> sites;
    GTlsCertificate* trusted = nullptr;
    for (int i = 1; i < argc; i += 2) {
        std::string_view name = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return 2;
        }
        const char* value = argv[i + 1];
        if (name == "--updater-endpoint") options.config.updater.endpoints = {value};
        else if (name == "--updater-pubkey") options.config.updater.pubkey = value;
        else if (name == "--releases-url") options.config.releases_url = value;
        else if (name == "--updater-roots") options.update.component.root_certificates = tessaline::read_file(value);
        else if (name == "--updater-first-delay-ms" || name == "--rules-first-delay-ms") {
            std::string_view text = value;
            long long ms = -1;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
            if (error != std::errc() || end != text.data() + text.size() || ms < 0) {
                std::fprintf(stderr, "%s %s: expected a count of milliseconds\n", argv[i], value);
                return 2;
            }
            (name == "--rules-first-delay-ms" ? options.rules.first_delay : options.update.first_delay) =
                std::chrono::milliseconds(ms);
        } else if (name == "--trust-certificate") {
            GError* error = nullptr;
            trusted = g_tls_certificate_new_from_file(value, &error);
            if (!trusted) {
                std::fprintf(stderr, "--trust-certificate %s: %s\n", value, error->message);
                return 2;
            }
        } else if (name == "--site") {
            std::string_view pair = value;
            size_t eq = pair.find('=');
            try {
                if (eq == std::string_view::npos) throw tessaline::Error("expected PLATFORM=ORIGIN");
                tessaline::Platform platform =
                    tessaline::read_platform(tessaline::Json(std::string(pair.substr(0, eq))));
                tessaline::Url origin = tessaline::parse_url(pair.substr(eq + 1));
                std::string host = origin.host.value_or("");
                sites[platform] = {tessaline::url_origin(origin) + "/", {host}, tessaline::NavigationAllowList{{host}, {}}};
            } catch (const std::exception& e) {
                std::fprintf(stderr, "--site %s: %s\n", value, e.what());
                return 2;
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!sites.empty()) {
        options.sites = [sites](tessaline::Platform platform) {
            if (auto it = sites.find(platform); it != sites.end()) return it->second;
            return tessaline::catalogue_site(platform);
        };
    }
    tessaline::platform::gtk::run_program(std::move(options), [trusted](tessaline::platform::gtk::GtkDesktop& desktop) {
        if (!trusted) return;
        desktop.on_context_created([trusted](WebKitWebContext* context) {
            for (const char* host : {"localhost", "127.0.0.1"})
                webkit_web_context_allow_tls_certificate_for_host(context, trusted, host);
        });
    });
}
