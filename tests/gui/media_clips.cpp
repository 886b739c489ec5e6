#include "gui/media_clips.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "lib/error.hpp"
#include "lib/files.hpp"

namespace tessaline::testing {

namespace fs = std::filesystem;

const MediaClips& media_clips() {
    static const MediaClips made = [] {
        char templ[] = "/tmp/tessaline-clips.XXXXXX";
        if (!mkdtemp(templ)) throw Error("cannot make a folder for the clips");
        fs::path dir = templ;
        auto make = [&](const std::string& name, const std::string& coding, const std::string& size = "320x240",
                        const std::string& picture = "testsrc2=") {
            fs::path out = dir / name;
            std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i " + picture +
                                  "size=" + size +
                                  ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -pix_fmt yuv420p "
                                  "-c:a aac -b:a 64k " +
                                  coding + " '" + out.string() + "'";
            if (std::system(command.c_str()) != 0) throw Error("ffmpeg could not make " + name);
            return read_file(out);
        };
        std::string fragments = "-movflags frag_keyframe+empty_moov+default_base_moof";
        MediaClips c;
        c.h264 = make("h264.mp4", "-c:v libx264 -profile:v baseline -movflags +faststart");
        c.hevc = make("hevc.mp4", "-c:v libx265 -tag:v hvc1 -x265-params log-level=error -movflags +faststart");
        c.fragmented = make("fragmented.mp4", "-c:v libx264 -profile:v main -g 25 " + fragments);
        c.fragmented_larger =
            make("fragmented-larger.mp4", "-c:v libx264 -profile:v main -g 25 " + fragments, "640x360");
        c.fragmented_hevc =
            make("fragmented-hevc.mp4", "-c:v libx265 -tag:v hvc1 -x265-params log-level=error:keyint=25 " + fragments);
        char colour[32];
        std::snprintf(colour, sizeof colour, "color=c=0x%06x:", solid_colour);
        c.solid = make("solid.mp4", "-c:v libx264 -profile:v baseline -movflags +faststart", "320x200", colour);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return c;
    }();
    return made;
}

}  // namespace tessaline::testing
