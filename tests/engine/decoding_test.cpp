// Decoding into filtergraphs: frame durations, the subtitle canvas drawing,
// and streams whose decoded format changes part way.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures/media_fixtures.h"
#include "media/engine/custom_ffmpeg.h"
#include "media/engine/decoding.h"
#include "task_builder.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// Durations come back in microseconds. A packet duration of 3600 ticks of 1/90000 s is 0.04 s,
// which is 40000. With no packet duration the stream's average rate is used: 1001/30000 s is
// 33366.67 microseconds, given as 33366. With neither known the result is 0.
TEST(DecodingTest, VideoFrameDurationFromPacketOrRate) {
    LoadEncoderLibraries();
    // Only a stream carrying a time base and a rate is needed, so a bare format context holds it
    // and is freed at the end.
    AVFormatContext* ctx = ff.avformat_alloc_context();
    InputStream ist;
    ist.stream = ff.avformat_new_stream(ctx, nullptr);
    ist.stream->time_base = AVRational{1, 90000};
    EXPECT_EQ(VideoFrameDuration(ist, 3600), 40000);  // the packet's own duration
    EXPECT_EQ(VideoFrameDuration(ist, 0), 0);         // nothing known
    ist.stream->avg_frame_rate = AVRational{30000, 1001};
    EXPECT_EQ(VideoFrameDuration(ist, 0), 33366);
    ff.avformat_free_context(ctx);
}

TEST(DecodingTest, SubtitleRectanglesAreDrawnThroughThePalette) {
    constexpr int kWidth = 8;
    constexpr int kHeight = 6;
    constexpr int kLinesize = kWidth * 4;
    // An 8 x 6 canvas of 32-bit pixels, zeroed, so any pixel not drawn reads 0.
    std::array<std::uint8_t, kLinesize * kHeight> canvas{};
    // Two rows of three indexes: row 0 is 0, 1, 2 and row 1 is 1, 0, 3. Palette entry 0 stays
    // zero, so index 0 draws a zero pixel.
    std::array<std::uint8_t, 6> indexes = {0, 1, 2, 1, 0, 3};  // 3x2, line size 3
    std::array<std::uint32_t, 256> palette{};
    palette[1] = 0xff112233u;
    palette[2] = 0x80445566u;
    palette[3] = 0x01020304u;

    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    // The rectangle covers x 4 to 6 and y 2 to 3 of the canvas.
    rect.x = 4;
    rect.y = 2;
    rect.w = 3;
    rect.h = 2;
    rect.data[0] = indexes.data();
    rect.data[1] = reinterpret_cast<std::uint8_t*>(palette.data());
    rect.linesize[0] = 3;
    ASSERT_TRUE(DrawSubtitleRect(canvas.data(), kLinesize, kWidth, kHeight, rect));
    // Reads a pixel as one 32-bit word in host byte order, the same order in which the palette
    // entries were stored.
    auto pixel = [&](int x, int y) {
        std::uint32_t value = 0;
        std::memcpy(&value, canvas.data() + y * kLinesize + x * 4, 4);
        return value;
    };
    // Row 2 maps indexes 0, 1, 2 through the palette; row 3 maps 1 and 3 at its ends.
    EXPECT_EQ(pixel(4, 2), 0u);
    EXPECT_EQ(pixel(5, 2), 0xff112233u);
    EXPECT_EQ(pixel(6, 2), 0x80445566u);
    EXPECT_EQ(pixel(4, 3), 0xff112233u);
    EXPECT_EQ(pixel(6, 3), 0x01020304u);
    EXPECT_EQ(pixel(3, 2), 0u);  // outside the rectangle
    EXPECT_EQ(pixel(7, 3), 0u);

    // A rectangle reaching past the canvas, or before it, is not drawn.
    canvas.fill(0);
    // Starting at x 6, three pixels reach x 8, one past the 8-pixel canvas.
    rect.x = 6;
    EXPECT_FALSE(DrawSubtitleRect(canvas.data(), kLinesize, kWidth, kHeight, rect));
    rect.x = -1;
    EXPECT_FALSE(DrawSubtitleRect(canvas.data(), kLinesize, kWidth, kHeight, rect));
    // Both refusals left every byte zero, so the bounds are checked before any pixel is written.
    for (const std::uint8_t byte : canvas) {
        ASSERT_EQ(byte, 0);
    }
}

TEST(DecodingTest, ResolutionChangeMidStreamRebuildsTheFilters) {
    LoadEncoderLibraries();
    TempDir dir;
    LogCapture log{llVerbose};
    // Two raw H.264 streams of different sizes, one after the other.
    const fs::path small = dir.path() / "small.h264";
    const fs::path large = dir.path() / "large.h264";
    // Annex B byte streams carry their own parameter sets, so two of them joined with cat decode
    // as one stream that changes size.
    ASSERT_TRUE(
        RunFfmpeg("-v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 "
                  "-pix_fmt yuv420p -bsf:v h264_mp4toannexb " +
                  ShellQuote(small.string())));
    ASSERT_TRUE(
        RunFfmpeg("-v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx264 "
                  "-pix_fmt yuv420p -bsf:v h264_mp4toannexb " +
                  ShellQuote(large.string())));
    const fs::path joined = dir.path() / "changing.h264";
    ASSERT_EQ(RunCommand("cat " + ShellQuote(small.string()) + " " + ShellQuote(large.string()) +
                         " > " + ShellQuote(joined.string())),
              0);

    const fs::path output = dir.path() / "out.mkv";
    TCustomFFmpeg task;
    // No size is given, so the output keeps the size of the first picture.
    ASSERT_TRUE(BuildEngineTask(task, {{joined.string(), ""}}, "-c:v mpeg4", output.string()))
        << task.LastError;
    task.Start();
    EXPECT_FALSE(task.HasError()) << task.ErrorMessage();
    EXPECT_TRUE(task.Finished());
    // The log shows the decoded format change that led to the filters being rebuilt.
    EXPECT_TRUE(log.Has(llInfo, "frame changed from size:160x120 fmt:yuv420p to size:320x240"));
    // Every picture of both parts reached the output, at the first size.
    const std::string frames = RunFfprobe(
        "-v error -count_frames -select_streams v -show_entries "
        "stream=nb_read_frames,width -of csv=p=0 " +
        ShellQuote(output.string()));
    // Each part is one second at 25 pictures a second, 50 in all. The first line of ffprobe's
    // output gives the width and the count as "160,50", so the larger second part was scaled back
    // to 160.
    EXPECT_EQ(frames.substr(0, frames.find_first_of("\r\n")), "160,50");
}

TEST(DecodingTest, SampleRateChangeMidStreamRebuildsTheFilters) {
    LoadEncoderLibraries();
    TempDir dir;
    LogCapture log{llVerbose};
    const fs::path low = dir.path() / "low.mp3";
    const fs::path high = dir.path() / "high.mp3";
    // The encoder writes no Xing header and no ID3v2 tag, so the joined file is one run of MP3
    // frames whose rate changes from 22050 to 44100 Hz.
    ASSERT_TRUE(
        RunFfmpeg("-v error -y -f lavfi -i sine=sample_rate=22050 -t 1 -c:a libmp3lame "
                  "-write_xing 0 -id3v2_version 0 " +
                  ShellQuote(low.string())));
    ASSERT_TRUE(
        RunFfmpeg("-v error -y -f lavfi -i sine=sample_rate=44100 -t 1 -c:a libmp3lame "
                  "-write_xing 0 -id3v2_version 0 " +
                  ShellQuote(high.string())));
    const fs::path joined = dir.path() / "changing.mp3";
    ASSERT_EQ(RunCommand("cat " + ShellQuote(low.string()) + " " + ShellQuote(high.string()) +
                         " > " + ShellQuote(joined.string())),
              0);

    const fs::path output = dir.path() / "out.wav";
    TCustomFFmpeg task;
    // -ar 44100 resamples the first part, so one rate reaches the WAV file.
    ASSERT_TRUE(BuildEngineTask(task, {{joined.string(), ""}}, "-ar 44100", output.string()))
        << task.LastError;
    task.Start();
    EXPECT_FALSE(task.HasError()) << task.ErrorMessage();
    EXPECT_TRUE(log.Has(llInfo, "frame changed from rate:22050"));
    // Both parts in full: the same length as the ffmpeg program gives (the
    // parts carry their encoders' padding, which no decoder removes here).
    const fs::path peer = dir.path() / "peer.wav";
    ASSERT_TRUE(RunFfmpeg("-v error -y -i " + ShellQuote(joined.string()) + " -ar 44100 " +
                          ShellQuote(peer.string())));
    // The tolerance is 4 x 1152 bytes, two MP3 frames' worth of 1152 mono 16-bit samples.
    EXPECT_NEAR(static_cast<double>(fs::file_size(output)),
                static_cast<double>(fs::file_size(peer)), 4 * 1152.0);
    // Two seconds at 44100 Hz and 2 bytes a sample is 176400 bytes, which only both parts in full
    // can reach.
    EXPECT_GT(fs::file_size(output), 2u * 44100u * 2u);
}

}  // namespace
}  // namespace tavrin::testing
