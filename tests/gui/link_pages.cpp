#include "gui/link_pages.hpp"

#include <fmt/format.h>

namespace tessaline::testing {

std::string link_bar(const std::vector<Link>& links) {
    std::string bar = "<div style='position:fixed;top:0;width:100%;z-index:1;background:white'>";
    for (auto& link : links)
        bar += fmt::format("<a href='{}'{}{} style='display:block;height:40px;margin-bottom:10px'>{}</a>", link.href,
                           link.blank ? " target='_blank'" : "", link.download ? " download" : "", link.name);
    return bar + "</div>";
}

std::string forwarding_page(const std::string& to) {
    return fmt::format(
        "<!doctype html><head><meta name='referrer' content='always'><noscript><meta "
        "http-equiv='refresh' content='0;URL={0}'></noscript><title>{0}</title></head>"
        "<script>window.opener = null; location.replace(\"{0}\")</script>",
        to);
}

void serve_forwards_by_itself(LoopbackSite& site, const std::string& outside) {
    for (const char* path : {"/unasked", "/unasked-window", "/unasked-link"})
        site.page(std::string("/t") + path, forwarding_page(outside + path));
    site.page("/by-itself",
              "<!doctype html><h1>by itself</h1><a id='made' href='/t/unasked-link' target='_blank'>x</a>"
              "<script>setTimeout(() => { window.open('/t/unasked-window');"
              "document.getElementById('made').click();"
              "location.href = '/t/unasked'; }, 100)</script>");
}

}  // namespace tessaline::testing
