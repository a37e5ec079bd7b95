// Seeks, pauses and master clocks while a clip plays on an X server without a
// screen, with SDL's disk audio: the clip's every frame differs and its tone
// steps up every second (200 Hz + 100 Hz per second), so the picture and the
// sound both say which moment plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "virtual_screen.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::RunFfmpeg;
using testing::ShellQuote;
using testing::VideoPlaybackTest;

constexpr double kFrame = 0.04;  // 25 frames a second

double ToneAt(double seconds) {
    return 200.0 + 100.0 * std::floor(seconds);
}

// A clip of `seconds` at 25 frames a second with a key frame every 2 s.
std::filesystem::path MakeSteppedClip(const testing::TempDir& folder, double seconds) {
    const auto path = folder / "stepped.mp4";
    const std::string length = std::to_string(seconds);
    EXPECT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=" + length +
                  " -f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t):s=44100:d=" + length +
                  "\" -c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt "
                  "yuv420p -c:a aac -shortest -video_track_timescale 1000 " +
                  ShellQuote(path.string())));
    return path;
}

// The time (s) of the picture on screen, NaN when none (the clip's time base
// is 1/1000).
double ShownTime(TCustomPlayer& player) {
    const FramePtr shown = player.ShownPicture();
    return shown && shown->pts != AV_NOPTS_VALUE ? shown->pts / 1000.0 : NAN;
}

// The pitch of the sound sent to the device in the `length` seconds before
// the last `skip` seconds written.
double RecentPitch(const testing::TRawSound& sound, double skip, double length) {
    const int64_t end = sound.Frames() - static_cast<int64_t>(skip * sound.sample_rate);
    const int64_t begin = end - static_cast<int64_t>(length * sound.sample_rate);
    if (begin < 1) {
        return 0;
    }
    int64_t crossings = 0;
    for (int64_t frame = begin + 1; frame < end; ++frame) {
        if (sound.At(frame - 1) < 0 && sound.At(frame) >= 0) {
            ++crossings;
        }
    }
    return crossings / length;
}

// The median gap between the picture and the sound clocks (read back to
// back) over `duration` of playing, serving the main thread.
double MedianGap(TCustomPlayer& player, std::chrono::milliseconds duration) {
    std::vector<double> gaps;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline && player.PlayState() != psEnd) {
        const double video = player.VideoClockTime();
        const double audio = player.AudioClockTime();
        if (!std::isnan(video) && !std::isnan(audio)) {
            gaps.push_back(std::fabs(video - audio));
        }
        WaitForMessages(10ms);
    }
    if (gaps.empty()) {
        return INFINITY;
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

TEST_F(VideoPlaybackTest, AForwardSeekWhilePlayingShowsItsTargetAtOnceAndPlaysOn) {
    const auto clip = MakeSteppedClip(dir_, 14.0);
    ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForPosition(1000000, testing::kGenerousWait)) << "playback never settled";
    const double before = ShownTime(*player_);
    ASSERT_FALSE(std::isnan(before));

    // Between two key frames (2 s apart): an exact seek lands on the target
    // itself.
    constexpr double kTarget = 9.3;
    const auto asked = std::chrono::steady_clock::now();
    player_->Seek(kSeekExact, false, static_cast<int64_t>(kTarget * 1000000));
    ASSERT_TRUE(testing::ServeMainThreadUntil(
        [&] { return ShownTime(*player_) >= kTarget - kFrame; }, testing::kGenerousWait));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(waited, 0.5) << "the picture froze after the seek";
    EXPECT_NEAR(ShownTime(*player_), kTarget, kFrame + 0.001);
    EXPECT_NEAR(player_->CurrentPosition() / 1e6, kTarget, 2 * kFrame);

    // Then it plays on with the wall clock: no picture held for the jump.
    const int64_t landed = player_->CurrentPosition();
    Serve(1000ms);
    const double advanced = (player_->CurrentPosition() - landed) / 1e6;
    EXPECT_GT(advanced, 0.7);
    EXPECT_LT(advanced, 1.3);
    EXPECT_LT(MedianGap(*player_, 600ms), 0.045);
    // The sound is the target's second and the one after.
    const double heard = player_->AudioClockTime();
    ASSERT_FALSE(std::isnan(heard));
    EXPECT_NEAR(RecentPitch(ReadSound(1, 44100), 0.15, 0.2), ToneAt(heard - 0.25), 15.0)
        << "heard at " << heard;
    player_->Stop(true);
}

TEST_F(VideoPlaybackTest, SeeksOutOfRangeOrInAFloodKeepPlaying) {
    const auto clip = MakeSteppedClip(dir_, 6.0);
    ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForPosition(300000, testing::kGenerousWait));
    // 50 seeks back and forth, a pause pressed in the middle of them.
    for (int i = 0; i < 50; ++i) {
        player_->Seek(i % 2 ? kSeekExact : kSeekBackward, false, (i % 5) * 1000000);
        if (i == 25) {
            player_->TogglePause();
            player_->TogglePause();
        }
        Serve(20ms);
    }
    // A seek with wait comes back with the target's picture on its way.
    player_->Seek(kSeekExact, true, 1000000);
    EXPECT_TRUE(testing::ServeMainThreadUntil(
        [&] { return std::fabs(ShownTime(*player_) - 1.0) < 0.5; }, 5s));
    // Before the start and beyond the end: the first picture, and the end.
    player_->Seek(kSeekExact, true, -5000000);
    EXPECT_TRUE(testing::ServeMainThreadUntil([&] { return ShownTime(*player_) < 0.5; }, 5s));
    player_->Seek(0, true, 60000000);
    EXPECT_TRUE(WaitForState(psEnd, 10s));
    player_->Stop(true);
}

TEST_F(VideoPlaybackTest, PausingHoldsThePositionAndResumingGoesOnFromIt) {
    const auto clip = MakeSteppedClip(dir_, 6.0);
    ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForPosition(1000000, testing::kGenerousWait));
    player_->TogglePause();
    Serve(100ms);
    const int64_t paused_at = player_->CurrentPosition();
    Serve(2000ms);
    EXPECT_NEAR(static_cast<double>(player_->CurrentPosition()), paused_at, 50000.0);
    const double audio_paused = player_->AudioClockTime();
    player_->TogglePause();
    // Neither a jump by the time paused nor a hold: it goes on from there.
    Serve(300ms);
    const double after_resume = (player_->CurrentPosition() - paused_at) / 1e6;
    EXPECT_GT(after_resume, 0.1);
    EXPECT_LT(after_resume, 0.6);
    EXPECT_NEAR(player_->AudioClockTime() - audio_paused, 0.3, 0.25);
    EXPECT_LT(MedianGap(*player_, 1500ms), 0.04);
    player_->Stop(true);
}

TEST_F(VideoPlaybackTest, EveryMasterClockPlaysTheClipInRealTimeWithPictureAndSoundTogether) {
    const auto clip = MakeSteppedClip(dir_, 5.0);
    for (const TSyncMode mode : {syncVideo, syncExternal, syncAudio}) {
        SCOPED_TRACE(mode);
        events_.clear();
        player_->SetSyncMode(mode);
        ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
        // From the first second on (the window is open and playing), in
        // step with the wall clock and the sound with the picture.
        ASSERT_TRUE(WaitForPosition(1000000, testing::kGenerousWait));
        const auto playing = std::chrono::steady_clock::now();
        const int64_t from = player_->CurrentPosition();
        Serve(1000ms);
        // Against the external clock each follows it within its own
        // threshold, on either side: the sound's (two device buffers, 46 ms)
        // plus the picture's (a frame). Following the picture, the sound is
        // corrected once it is its threshold apart: it may stand just there.
        constexpr double kSoundThreshold = 0.046;
        constexpr double kMeasuring = 0.004;
        const double allowed = mode == syncExternal ? kSoundThreshold + kFrame + kMeasuring
                               : mode == syncVideo  ? kSoundThreshold + kMeasuring
                                                    : 0.045;
        EXPECT_LT(MedianGap(*player_, 2000ms), allowed);
        ASSERT_TRUE(WaitForState(psEnd, 10s));
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - playing).count();
        EXPECT_NEAR(took, 5.0 - from / 1e6, 0.4);
        player_->Stop(true);
    }
}

}  // namespace
}  // namespace tavrin
