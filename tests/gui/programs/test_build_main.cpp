#include <cstdio>
#include <string_view>

#include "lib/files.hpp"
#include "platform/gtk/gtk_program.hpp"

// A test build of the program. A release build takes its release address, release key and
// release page from build settings and trusts only the built-in roots; this build takes them
// from its command line and trusts the test certificate authority given there, so that a test
// can point it at a loopback release server with a throwaway key. Only tests start it; it is
// never installed.
//   --updater-endpoint URL  --updater-pubkey KEY  --releases-url URL  --updater-roots PEM-FILE
int main(int argc, char** argv) {
    tessaline::RunOptions options;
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
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    tessaline::platform::gtk::run_program(std::move(options));
}
