#pragma once
#include <string>

namespace tessaline::testing {

// Video clips as the networks serve them: two seconds of a moving test picture and a 440 Hz
// tone, made by Debian's ffmpeg (libx264, libx265 and its AAC encoder) once per test process.
struct MediaClips {
    std::string h264;  // H.264 with AAC, an MP4 file that plays from its start
    std::string hevc;  // HEVC with AAC
    // H.264 and AAC in fragments of a second, as Media Source players append them, at two sizes
    // of picture: a player changes to another quality as the network allows.
    std::string fragmented;
    std::string fragmented_larger;
    std::string fragmented_hevc;
    // A second of one colour all over (solid_colour), 16:10, H.264 in an MP4 file.
    std::string solid;
};

// The colour of the `solid` clip: 0xRRGGBB.
inline constexpr int solid_colour = 0xd04090;

// Throws Error when ffmpeg cannot make them.
const MediaClips& media_clips();

}  // namespace tessaline::testing
