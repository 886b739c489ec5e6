// The networks' videos in a column's real web view: H.264 or HEVC with AAC sound, as MP4 files
// and through Media Source Extensions. The engine plays only what its media decoders (Debian's
// GStreamer packages, installed by ./dev) can decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "columns/column_webviews.hpp"
#include "gui/column_site.hpp"
#include "gui/media_clips.hpp"
#include "gui/user_session.hpp"
#include "lib/json.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The page plays a clip in a video element of its own (`fresh()` makes it, above the earlier
// ones) and keeps what the element went through in `window.media`. Earlier elements stay, paused:
// Debian 12's engine can end its web process when a Media Source video that has reached its end
// of stream is removed from the page while another one plays (the column then loads again).
constexpr const char* watch_page = R"(<!doctype html><html><body style="margin:0">
<script>
let video = null;
window.fresh = () => {
  if (video) video.pause();
  video = document.createElement('video');
  video.width = 320;
  video.height = 240;
  video.loop = true;
  document.body.prepend(video);
  const media = window.media = { readyState: 0, advances: 0, lastTime: 0, error: null };
  const seen = () => {
    media.readyState = Math.max(media.readyState, video.readyState);
    if (video.currentTime > media.lastTime) { media.lastTime = video.currentTime; media.advances++; }
  };
  for (const name of ['loadeddata', 'canplay', 'canplaythrough', 'playing', 'timeupdate']) video.addEventListener(name, seen);
  video.addEventListener('error', () => { media.error = 'media error ' + (video.error && video.error.code) + ': ' + (video.error && video.error.message); });
};
const fail = (error) => { media.error = String(error); };
window.play = (url) => { video.src = url; video.play().catch(fail); };
// Appends each file (its own initialization segment, then its fragments) after the one before.
window.playThroughMediaSource = async (urls, type) => {
  try {
    const source = new MediaSource();
    video.src = URL.createObjectURL(source);
    await new Promise((done) => source.addEventListener('sourceopen', done, { once: true }));
    const buffer = source.addSourceBuffer(type);
    for (const url of urls) {
      const bytes = await (await fetch(url)).arrayBuffer();
      buffer.timestampOffset = buffer.buffered.length ? buffer.buffered.end(0) : 0;
      buffer.appendBuffer(bytes);
      await new Promise((done, failed) => {
        buffer.addEventListener('updateend', done, { once: true });
        buffer.addEventListener('error', () => failed(new Error('the append of ' + url + ' failed')), { once: true });
      });
    }
    source.endOfStream();
    await video.play();
  } catch (error) { fail(error); }
};
</script></body></html>)";

// The session's sound server (tests/support/with-display starts one, as a desktop session has
// one) is where the engine's sound goes.
fs::path sound_server_socket() { return env_path("XDG_RUNTIME_DIR") / "pulse" / "native"; }

// Whether a web process has a stream on the sound server that is playing (not corked).
bool web_process_sound_playing() {
    std::string listing;
    if (FILE* pipe = popen("pactl list sink-inputs 2>/dev/null", "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) listing.append(buf, n);
        pclose(pipe);
    }
    for (size_t at = listing.find("Sink Input #"); at != std::string::npos;) {
        size_t next = listing.find("Sink Input #", at + 1);
        std::string_view input = std::string_view(listing).substr(at, next == std::string::npos ? next : next - at);
        if (input.find("application.process.binary = \"WebKitWebProcess\"") != std::string_view::npos &&
            input.find("Corked: no") != std::string_view::npos)
            return true;
        at = next;
    }
    return false;
}

class ColumnMedia : public ::testing::Test {
protected:
    void SetUp() override {
        site = std::make_unique<LoopbackSite>();
        site->page("/watch", watch_page);
        site->resource("/clips/h264.mp4", media_clips().h264, "video/mp4");
        site->resource("/clips/hevc.mp4", media_clips().hevc, "video/mp4");
        site->resource("/clips/fragmented.mp4", media_clips().fragmented, "video/mp4");
        site->resource("/clips/fragmented-larger.mp4", media_clips().fragmented_larger, "video/mp4");
        site->resource("/clips/fragmented-hevc.mp4", media_clips().fragmented_hevc, "video/mp4");
        harness = std::make_unique<GuiHarness>();
        harness->open_shell();
        put_columns_on(*harness, *site, "/watch");
        ColumnConfig column{"media", Platform::x, site->origin() + "/watch", "X", "default", UserAgentMode::desktop};
        label = build_column_webview(harness->app(), column);
        // In sight, where a user watches it.
        harness->app().web_views().set_position(label, 0, 44);
        harness->app().web_views().set_size(label, 400, 600);
        harness->app().web_views().show(label);
        // A loaded machine can take long to start the web process.
        ASSERT_TRUE(harness->wait_for_js(label, "document.readyState === 'complete' && window.fresh", 60s));
    }

    void TearDown() override {
        harness.reset();
        site.reset();
    }

    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<GuiHarness> harness;
    std::string label;
};

TEST_F(ColumnMedia, TheEngineTakesTheNetworksFormats) {
    struct Case {
        std::string what;
        std::string script;
        std::string answer;
    } cases[] = {
        {"an H.264 file", R"(document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"'))",
         "\"probably\""},
        {"an H.264 file with AAC sound",
         R"(document.createElement('video').canPlayType('video/mp4; codecs="avc1.64001F, mp4a.40.2"'))",
         "\"probably\""},
        {"an HEVC file", R"(document.createElement('video').canPlayType('video/mp4; codecs="hvc1.1.6.L93.B0"'))",
         "\"probably\""},
        {"AAC sound alone", R"(document.createElement('audio').canPlayType('audio/mp4; codecs="mp4a.40.2"'))",
         "\"probably\""},
        {"H.264 with AAC through Media Source Extensions",
         R"(MediaSource.isTypeSupported('video/mp4; codecs="avc1.42E01E,mp4a.40.2"'))", "true"},
        {"high-profile H.264 through Media Source Extensions",
         R"(MediaSource.isTypeSupported('video/mp4; codecs="avc1.64001F"'))", "true"},
        {"HEVC through Media Source Extensions",
         R"(MediaSource.isTypeSupported('video/mp4; codecs="hvc1.1.6.L93.B0"'))", "true"},
        {"AAC through Media Source Extensions", R"(MediaSource.isTypeSupported('audio/mp4; codecs="mp4a.40.2"'))",
         "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(harness->eval(label, c.script), c.answer);
    }
}

TEST_F(ColumnMedia, TheNetworksVideosPlayWithTheirSound) {
    ASSERT_TRUE(fs::exists(sound_server_socket())) << "this session has no sound server at " << sound_server_socket();
    const std::string mse_type = R"('video/mp4; codecs="avc1.4D401E,mp4a.40.2"')";
    struct Case {
        std::string what;
        std::string start;
        std::string past;  // seconds of the clip that must have played
    } cases[] = {
        {"an H.264 file with AAC sound", "play('/clips/h264.mp4')", "0.3"},
        {"an HEVC file with AAC sound", "play('/clips/hevc.mp4')", "0.3"},
        {"H.264 with AAC through Media Source Extensions",
         "playThroughMediaSource(['/clips/fragmented.mp4'], " + mse_type + ")", "0.3"},
        {"HEVC with AAC through Media Source Extensions",
         R"(playThroughMediaSource(['/clips/fragmented-hevc.mp4'], 'video/mp4; codecs="hvc1.1.6.L93.B0,mp4a.40.2"'))",
         "0.3"},
        {"through Media Source Extensions, on past a change of quality",
         "playThroughMediaSource(['/clips/fragmented.mp4', '/clips/fragmented-larger.mp4'], " + mse_type + ")", "2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness->eval(label, "fresh(); " + c.start + "; 0");
        // Playing: enough data for the next frames and the time running on. The limit only ends
        // a wait that would never end.
        bool playing = harness->wait_for_js(
            label, "media.error || (media.readyState >= 3 && media.advances >= 3 && media.lastTime > " + c.past + ")",
            60s);
        Json media = Json::parse(harness->eval(label, "media"));
        ASSERT_TRUE(playing) << media.dump();
        EXPECT_TRUE(media["error"].is_null()) << media.dump();
        EXPECT_GE(media["readyState"].get<int>(), 3);
        EXPECT_GE(media["advances"].get<int>(), 3);
        // With its sound: one sound track, not muted, playing on the sound server (the clip loops).
        EXPECT_EQ(harness->eval(label, "[video.audioTracks.length, video.muted, video.volume].join()"),
                  "\"1,false,1\"");
        EXPECT_TRUE(pump_until(web_process_sound_playing)) << "no sound reached the sound server";
        harness->eval(label, "video.pause(); 0");
        EXPECT_TRUE(pump_until([] { return !web_process_sound_playing(); }));
    }
}

}  // namespace
}  // namespace tessaline::testing
