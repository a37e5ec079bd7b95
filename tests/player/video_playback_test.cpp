// Pictures on an X server without a screen (Xvfb, started here when the
// machine has it; else SDL's dummy video driver with its software surface):
// frames shown and dropped, picture against sound, the display rectangle,
// the waveform of a sound file, and a seek while paused.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "virtual_screen.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::RunFfmpeg;
using testing::ServeMainThreadUntil;
using testing::ShellQuote;
using testing::VideoPlaybackTest;

// Enlarges each picture and blurs it hard: several times slower than a 50
// frames a second clip needs. The blur runs on one core, so that the sound
// and the tests beside this one keep the other.
constexpr char kSlowFilter[] = "scale=1920:1440,boxblur=20:5,scale=320:240";

double MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The picture clock less the sound clock at one instant, in seconds. Each
// clock runs on from its last update with the monotonic clock, so a reading
// less the monotonic time it was taken at is constant until the player next
// updates that clock: two such offsets compare as at one instant, however
// long this thread was held up between the two calls. Empty when a clock is
// unknown, or when a call could not be timed within a millisecond (this
// thread was preempted in it).
std::optional<double> ClockDifference(const TCustomPlayer& player) {
    constexpr double kTightReading = 0.001;
    const double before_video = MonotonicSeconds();
    const double video = player.VideoClockTime();
    const double after_video = MonotonicSeconds();
    const double audio = player.AudioClockTime();
    const double after_audio = MonotonicSeconds();
    if (std::isnan(video) || std::isnan(audio) || after_video - before_video > kTightReading ||
        after_audio - after_video > kTightReading) {
        return std::nullopt;
    }
    const double video_offset = video - (before_video + after_video) / 2;
    const double audio_offset = audio - (after_video + after_audio) / 2;
    return video_offset - audio_offset;
}

// An event of the player's own window, as SDL delivers it, put on the queue
// of the SDL the player has loaded.
void PushWindowEvent(SDL_Event event) {
    void* const sdl = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(sdl, nullptr) << "the player has not loaded SDL";
    const auto push = reinterpret_cast<int (*)(SDL_Event*)>(::dlsym(sdl, "SDL_PushEvent"));
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push(&event), 1);
    ::dlclose(sdl);
}

void ClickAt(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
    PushWindowEvent(event);
}

TEST_F(VideoPlaybackTest, AClipShowsItsFramesInStepWithItsSound) {
    const auto clip = MakeClip("clip.mp4", 4.0);
    ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
    // Once playback has settled, the picture clock keeps within a frame of
    // the sound's (a busy machine may stall a refresh now and then).
    ASSERT_TRUE(WaitForPosition(500000, testing::kGenerousWait)) << "playback never settled";
    std::vector<double> differences;
    while (player_->CurrentPosition() < 3800000 && States().back() != psEnd) {
        if (const std::optional<double> difference = ClockDifference(*player_)) {
            differences.push_back(std::fabs(*difference));
        }
        Serve(10ms);
    }
    ASSERT_GT(differences.size(), 100u);
    std::sort(differences.begin(), differences.end());
    EXPECT_LT(differences[differences.size() / 2], 0.04 + 0.005);
    EXPECT_LT(differences[differences.size() * 9 / 10], 0.04 + 0.005);
    ASSERT_TRUE(WaitForState(psEnd, testing::kGenerousWait)) << "playback never ended";
    const int64_t shown = player_->PicturesShown();
    const int64_t dropped = player_->PicturesDropped();
    player_->Stop(true);
    // The stop's state arrives through the main thread.
    EXPECT_TRUE(testing::ServeMainThreadUntil([this] { return States().back() == psStop; },
                                              testing::kGenerousWait));
    // 100 frames, each shown or dropped for being late.
    EXPECT_GE(shown, 75);
    EXPECT_GE(shown + dropped, 95);
    EXPECT_LE(shown + dropped, 101);
    EXPECT_NEAR(ReadSound(1, 44100).Frequency(), 440.0, 4.0);
    EXPECT_EQ(States().back(), psStop);
}

// A machine that cannot keep up: a filter that takes several frames' time on
// every picture of a 50 frames a second clip. Dropping the late pictures
// before the filter keeps the picture near the sound; without dropping, the
// picture falls further behind every second, which shows the overload is
// real. Either way the sound plays on time. (Dropped only after the filter,
// every picture came out late and the first one stayed on screen.)
TEST_F(VideoPlaybackTest, DroppingLatePicturesKeepsAnOverloadedPictureNearItsSound) {
    const auto clip = MakeClip("fast.mp4", 6.0, 50);
    player_->SetVideoFilters(kSlowFilter);
    const struct {
        int frame_drop;
        bool keeps_up;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.frame_drop);
        player_->SetFrameDrop(test.frame_drop);
        ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
        ASSERT_TRUE(WaitForPosition(300000, testing::kGenerousWait)) << "playback never started";
        const double wall_start = MonotonicSeconds();
        const int64_t shown_before = player_->PicturesShown();
        std::vector<double> lags;
        // The sound clock less the monotonic clock: constant while the sound
        // keeps time.
        std::vector<double> sound_offsets;
        while (MonotonicSeconds() - wall_start < 2.5) {
            if (const std::optional<double> difference = ClockDifference(*player_)) {
                lags.push_back(-*difference);
            }
            const double before = MonotonicSeconds();
            const double sound = player_->AudioClockTime();
            const double after = MonotonicSeconds();
            if (!std::isnan(sound) && after - before < 0.001) {
                sound_offsets.push_back(sound - (before + after) / 2);
            }
            Serve(20ms);
        }
        const int64_t shown = player_->PicturesShown() - shown_before;
        const int64_t dropped = player_->PicturesDropped();
        player_->Stop(true);
        ASSERT_GT(sound_offsets.size(), 20u);
        // Medians of the first and the last quarter, so that one late reading
        // on a busy machine does not count as the sound running late.
        const auto median_of = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const std::size_t quarter = sound_offsets.size() / 4;
        EXPECT_NEAR(median_of({sound_offsets.begin(), sound_offsets.begin() + quarter}),
                    median_of({sound_offsets.end() - quarter, sound_offsets.end()}), 0.15);
        ASSERT_GT(lags.size(), 20u);
        std::sort(lags.begin(), lags.end());
        const double median_lag = lags[lags.size() / 2];
        if (test.keeps_up) {
            // New pictures keep coming (not one picture held while every
            // later one is dropped), each near the sound.
            EXPECT_GE(shown, 10);
            EXPECT_LT(median_lag, 0.4);
            EXPECT_GT(dropped, 10) << "shown " << shown;
        } else {
            EXPECT_GT(lags.back(), 1.0);
            EXPECT_EQ(dropped, 0);
        }
    }
}

TEST_F(VideoPlaybackTest, TheAspectRatioGivesItsRectangle) {
    const auto clip = MakeClip("clip.mp4", 0.6);
    struct Case {
        float aspect;
        TDisplayRect rect;
    };
    // A 320 × 240 picture in a 640 × 240 area.
    const Case cases[] = {
        {-1.0f, {0, 0, 640, 240}},
        {0.0f, {160, 0, 320, 240}},
        {1.78f, {107, 0, 426, 240}},
    };
    player_->SetScreenSize(640, 240);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.aspect);
        player_->SetAspectRatio(test.aspect);
        ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
        ASSERT_TRUE(WaitForPosition(200000, 5s));
        EXPECT_EQ(player_->LastDisplayRect(), test.rect);
        player_->Stop(true);
    }
}

TEST_F(VideoPlaybackTest, ASoundFileDrawsAWaveform) {
    const auto tone = testing::MakeTone(dir_, "tone.wav", 1.5, 440);
    ASSERT_TRUE(player_->Open(tone.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForState(psEnd, 5s));
    // Drawn again and again while it plays.
    EXPECT_GE(player_->PicturesShown(), 5);
    EXPECT_EQ(player_->PicturesDropped(), 0);
    player_->Stop(true);
}

TEST_F(VideoPlaybackTest, ASoundFileDrawsAScrollingSpectrum) {
    const auto tone = testing::MakeTone(dir_, "tone.wav", 1.5, 440);
    player_->SetShowMode(smSpectrum);
    ASSERT_TRUE(player_->Open(tone.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForState(psEnd, 5s));
    // A column a refresh while it plays.
    EXPECT_GE(player_->PicturesShown(), 5);
    player_->Stop(true);
}

TEST_F(VideoPlaybackTest, OpenedPausedShowsTheFirstPictureAndASeekShowsTheNewOne) {
    const auto clip = MakeClip("clip.mp4", 3.0);
    ASSERT_TRUE(player_->Open(clip.string(), 0, true)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForState(psPause, 5s));
    Serve(300ms);
    EXPECT_EQ(player_->PicturesShown(), 1);
    player_->Seek(0, true, 2000000);
    Serve(500ms);
    EXPECT_EQ(player_->PicturesShown(), 2);
    EXPECT_NEAR(static_cast<double>(player_->CurrentPosition()), 2000000.0, 100000.0);
    EXPECT_EQ(player_->PlayState(), psPause);
    player_->TogglePause();
    ASSERT_TRUE(WaitForState(psEnd, 5s));
    player_->Stop(true);
    Serve(50ms);
    const std::vector<int64_t> expected{psPlay, psPause, psResume, psEnd, psStop};
    EXPECT_EQ(States(), expected);
}

// The s key of a command-line player: from pause, each step shows the next
// picture (25 a second here) and pauses on it; from play, it pauses too.
TEST_F(VideoPlaybackTest, EachStepShowsTheNextPictureAndPausesOnIt) {
    const auto clip = MakeClip("clip.mp4", 3.0);
    ASSERT_TRUE(player_->Open(clip.string(), 0, true)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForState(psPause, 5s));
    const auto steps_reported = [&] {
        const std::vector<int64_t> states = States();
        return std::count(states.begin(), states.end(), int64_t{psStep});
    };
    int64_t before = -1;
    for (int step = 1; step <= 3; ++step) {
        player_->StepFrame();
        ASSERT_TRUE(ServeMainThreadUntil([&] { return steps_reported() == step; }, 5s))
            << "step " << step << " never landed";
        Serve(200ms);  // the position report follows the state
        const int64_t landed = player_->CurrentPosition();
        EXPECT_GT(landed, before);
        Serve(200ms);  // paused again: nothing more shows, the position holds
        EXPECT_EQ(player_->PicturesShown(), 1 + step);
        EXPECT_EQ(player_->PlayState(), psStep);
        EXPECT_EQ(player_->CurrentPosition(), landed);
        before = landed;
    }
    player_->TogglePause();
    ASSERT_TRUE(WaitForPosition(1000000, 5s)) << "did not play on after the steps";
    player_->StepFrame();
    ASSERT_TRUE(ServeMainThreadUntil([&] { return steps_reported() == 4; }, 5s));
    Serve(200ms);  // the position report follows the state
    const int64_t held = player_->CurrentPosition();
    Serve(300ms);
    EXPECT_EQ(player_->CurrentPosition(), held) << "a step while playing pauses";
    player_->Stop(true);
}

TEST_F(VideoPlaybackTest, AClickSaysWhereAcrossTheWindowItLanded) {
    const auto clip = MakeClip("clip.mp4", 2.0);
    std::vector<double> clicks;
    player_->SetOnClick([&](TCustomPlayer*, double across) { clicks.push_back(across); });
    player_->SetScreenSize(400, 240);
    ASSERT_TRUE(player_->Open(clip.string(), 0, true)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForState(psPause, 5s));
    ClickAt(300, 100);
    ASSERT_TRUE(ServeMainThreadUntil([&] { return !clicks.empty(); }, 5s)) << "no click came";
    EXPECT_NEAR(clicks.front(), 0.75, 0.001);
    ClickAt(900, 100);  // past the edge: the end
    ASSERT_TRUE(ServeMainThreadUntil([&] { return clicks.size() == 2; }, 5s));
    EXPECT_EQ(clicks.back(), 1.0);
    player_->Stop(true);
}

// The size the user gives the window is the screen size from then on, for
// the next file too.
TEST_F(VideoPlaybackTest, AResizedWindowGivesTheScreenSize) {
    const auto clip = MakeClip("clip.mp4", 2.0);
    ASSERT_TRUE(player_->Open(clip.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForPosition(200000, 5s));
    SDL_Event resized{};
    resized.type = SDL_WINDOWEVENT;
    resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    resized.window.data1 = 500;
    resized.window.data2 = 300;
    PushWindowEvent(resized);
    EXPECT_TRUE(ServeMainThreadUntil([&] { return player_->ScreenWidth() == 500; }, 5s));
    EXPECT_EQ(player_->ScreenHeight(), 300);
    player_->Stop(true);
}

// A phone video: stored 320 x 240, flagged (rotate=90) to be shown turned a
// quarter counter-clockwise, as the ffmpeg program shows it. Its left half is
// white, so shown the right way up the bottom half is.
TEST_F(VideoPlaybackTest, APictureFlaggedToBeShownTurnedIsShownTheRightWayUp) {
    const auto stored = dir_ / "stored.mp4";
    const auto turned = dir_ / "turned.mp4";
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i color=white:size=160x240:rate=25:duration=0.4 -f lavfi -i "
                  "color=black:size=160x240:rate=25:duration=0.4 -filter_complex hstack "
                  "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                  ShellQuote(stored.string())));
    ASSERT_TRUE(RunFfmpeg("-i " + ShellQuote(stored.string()) +
                          " -c copy -metadata:s:v:0 rotate=90 " + ShellQuote(turned.string())));
    const FramePtr shown = PlayToEnd(turned);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->width, 240);
    ASSERT_EQ(shown->height, 320);
    const auto mean_luma = [&](int from_row, int to_row) {
        int64_t sum = 0;
        for (int y = from_row; y < to_row; ++y) {
            for (int x = 0; x < shown->width; ++x) {
                sum += shown->data[0][y * shown->linesize[0] + x];
            }
        }
        return static_cast<double>(sum) / ((to_row - from_row) * shown->width);
    };
    EXPECT_LT(mean_luma(0, 150), 40.0);
    EXPECT_GT(mean_luma(170, 320), 200.0);
}

TEST_F(VideoPlaybackTest, AVideoCodecWithoutDecoderStillPlaysTheSound) {
    // An AVI whose video codec tag names no codec at all.
    const auto made = dir_ / "made.avi";
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
                  "sine=frequency=440:duration=1 -c:v ffv1 -c:a pcm_s16le " +
                  ShellQuote(made.string())));
    std::string bytes;
    {
        std::ifstream in(made, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (std::size_t at = bytes.find("FFV1"); at != std::string::npos;
         at = bytes.find("FFV1", at)) {
        bytes.replace(at, 4, "ZZZZ");
    }
    const auto file = dir_ / "unknown.avi";
    std::ofstream(file, std::ios::binary) << bytes;

    ASSERT_TRUE(player_->Open(file.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForState(psEnd, 5s));
    player_->Stop(true);
    EXPECT_TRUE(Logged("No codec could be found with id 0"));
    EXPECT_GT(player_->PicturesShown(), 0);  // the waveform, drawn instead
    const testing::TRawSound sound = ReadSound(1, 44100);
    EXPECT_NEAR(sound.Frequency(), 440.0, 4.0);
    EXPECT_NEAR(sound.AudibleSeconds(), 1.0, 0.06);
}

}  // namespace
}  // namespace tavrin
