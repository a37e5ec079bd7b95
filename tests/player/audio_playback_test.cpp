// Sound through SDL's disk audio driver: pitch, length, volume and mute,
// pause and resume, channel counts and rates, and the events that go with it.
#include <gtest/gtest.h>

#include <algorithm>

#include "player_test_support.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::PlayerTest;
using testing::RunFfmpeg;
using testing::ShellQuote;

// A 1 s, 440 Hz tone is played to its end and then stopped. The state events must start with
// psPlay and end with psEnd then psStop. The last position is the full 1,000,000 µs.
TEST_F(PlayerTest, AToneFilePlaysAtItsPitchForItsLengthWithOrderedEvents) {
    const auto tone = testing::MakeTone(dir_, "tone.wav", 1.0, 440);
    ASSERT_TRUE(player_->Open(tone.string(), 0, false)) << player_->LastErrorText();
    EXPECT_EQ(player_->FileName(), tone.string());
    ASSERT_TRUE(WaitForState(psEnd, 5s));
    player_->Stop(true);
    EXPECT_EQ(player_->PlayState(), psStop);
    // Runs for 100 ms after Stop, so the stop's state event is present when States() is read.
    Serve(100ms);

    const std::vector<int64_t> states = States();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), psPlay);
    EXPECT_EQ(states[states.size() - 2], psEnd);
    EXPECT_EQ(states.back(), psStop);

    const std::vector<int64_t> positions = Positions();
    ASSERT_GE(positions.size(), 10u);
    // Reports are more than 20 ms apart, but the end is always reported.
    for (std::size_t i = 1; i + 1 < positions.size(); ++i) {
        EXPECT_GT(positions[i] - positions[i - 1], 20000) << i;
    }
    EXPECT_GT(positions.back(), positions[positions.size() - 2]);
    EXPECT_EQ(positions.back(), 1000000);

    // Reads the recorded output as one channel at 44.1 kHz, the format the tone was written in.
    const testing::TRawSound sound = ReadSound(1, 44100);
    EXPECT_NEAR(sound.Frequency(), 440.0, 3.0);
    EXPECT_NEAR(sound.AudibleSeconds(), 1.0, 0.05);
    // A gap under 10 ms means playback was continuous.
    EXPECT_LT(sound.LongestInnerSilence(), 0.01);
}

TEST_F(PlayerTest, MuteAndVolumeZeroGiveSilenceWhilePositionsAdvance) {
    const auto tone = testing::MakeTone(dir_, "tone.wav", 0.6, 440);
    // Muted at full volume 128, then unmuted at volume 0. Both must be silent, while positions
    // still reach at least 590000 of the 600000 µs file.
    const std::pair<const char*, bool> cases[] = {{"mute", true}, {"volume 0", false}};
    for (const auto& [name, mute] : cases) {
        SCOPED_TRACE(name);
        events_.clear();
        player_->SetMute(mute);
        player_->SetAudioVolume(mute ? 128 : 0);
        ASSERT_TRUE(player_->Open(tone.string(), 0, false)) << player_->LastErrorText();
        ASSERT_TRUE(WaitForState(psEnd, 5s));
        EXPECT_GE(Positions().back(), 590000);
        player_->Stop(true);
        EXPECT_EQ(ReadSound(1, 44100).MaxAmplitude(), 0);
    }
}

TEST_F(PlayerTest, HalfVolumeHalvesTheAmplitude) {
    const auto tone = testing::MakeTone(dir_, "tone.wav", 0.5, 440);
    // Volume 64 is half of 128, so the second peak must be half the first, within 5%.
    int peaks[2] = {};
    const int volumes[] = {128, 64};
    for (int i = 0; i < 2; ++i) {
        player_->SetAudioVolume(volumes[i]);
        ASSERT_TRUE(player_->Open(tone.string(), 0, false)) << player_->LastErrorText();
        ASSERT_TRUE(WaitForPosition(450000, 5s));
        player_->Stop(true);
        peaks[i] = ReadSound(1, 44100).MaxAmplitude();
    }
    EXPECT_GT(peaks[0], 1000);
    EXPECT_NEAR(peaks[1], peaks[0] / 2.0, peaks[0] * 0.05);
}

// The sound through the host's filters (-af): what they do is heard, for
// the whole file, in whatever sample format they give; a text that does not
// parse is said and the sound plays as it is.
TEST_F(PlayerTest, SoundFiltersChangeWhatIsHeard) {
    const auto tone = testing::MakeTone(dir_, "tone.wav", 1.0, 440);
    struct Case {
        const char* filters;
        double level;  // of the unfiltered peak
        bool refused;
    };
    const Case cases[] = {
        {"", 1.0, false},
        {"volume=0.5", 0.5, false},
        {"aformat=sample_fmts=fltp,volume=0.25", 0.25, false},
        {"nosuchfilter=1", 1.0, true},
    };
    // The first case has no filters, and its peak is the reference for the levels of the later
    // cases, within 3% of it.
    int unfiltered_peak = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.filters);
        events_.clear();
        player_->SetAudioFilters(test.filters);
        ASSERT_TRUE(player_->Open(tone.string(), 0, false)) << player_->LastErrorText();
        ASSERT_TRUE(WaitForState(psEnd, 5s));
        player_->Stop(true);
        const testing::TRawSound sound = ReadSound(1, 44100);
        if (unfiltered_peak == 0) {
            unfiltered_peak = sound.MaxAmplitude();
            ASSERT_GT(unfiltered_peak, 1000);
        }
        EXPECT_NEAR(sound.MaxAmplitude(), unfiltered_peak * test.level, unfiltered_peak * 0.03);
        EXPECT_NEAR(sound.Frequency(), 440.0, 3.0);
        EXPECT_NEAR(sound.AudibleSeconds(), 1.0, 0.05);
        const bool refused = [&] {
            const std::lock_guard lock(log_mutex_);
            return std::any_of(log_.begin(), log_.end(), [](const std::string& line) {
                // rfind(…, 0) == 0 checks that the line starts with the refusal text. log_ is read
                // under log_mutex_.
                return line.rfind("Invalid audio filter \"nosuchfilter=1\"", 0) == 0;
            });
        }();
        EXPECT_EQ(refused, test.refused);
    }
}

TEST_F(PlayerTest, PauseSendsNoToneAndResumeGoesOnWhereItStopped) {
    const auto tone = testing::MakeTone(dir_, "tone.wav", 1.5, 440);
    ASSERT_TRUE(player_->Open(tone.string(), 0, false)) << player_->LastErrorText();
    ASSERT_TRUE(WaitForPosition(500000, 5s));
    player_->Pause();
    EXPECT_EQ(player_->PlayState(), psPause);
    // A second Pause adds no state event; the expected list below has only one psPause.
    player_->Pause();  // already paused: nothing changes
    Serve(100ms);
    // Read after 100 ms, then checked again 600 ms later: the position must not move while paused.
    const int64_t paused_at = player_->CurrentPosition();
    Serve(600ms);
    EXPECT_EQ(player_->CurrentPosition(), paused_at);
    player_->TogglePause();
    EXPECT_EQ(player_->PlayState(), psResume);
    ASSERT_TRUE(WaitForState(psEnd, 5s));
    player_->Stop(true);
    Serve(50ms);

    const std::vector<int64_t> states = States();
    const std::vector<int64_t> expected{psPlay, psPause, psResume, psEnd, psStop};
    EXPECT_EQ(states, expected);
    const std::vector<int64_t> positions = Positions();
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_GT(positions[i], positions[i - 1]) << i;
    }

    const testing::TRawSound sound = ReadSound(1, 44100);
    EXPECT_NEAR(sound.Frequency(), 440.0, 3.0);
    // The pause is one stretch of silence; the tone before and after it adds
    // up to the file's length.
    const double silence = sound.LongestInnerSilence();
    // The pause lasted at least 700 ms of serving. The tone minus that silence must still total
    // the file's 1.5 s, so nothing was lost or repeated.
    EXPECT_GT(silence, 0.55);
    EXPECT_NEAR(sound.AudibleSeconds() - silence, 1.5, 0.06);
}

TEST_F(PlayerTest, ManyChannelsAtHighRatesAndMonoAtLowRatesKeepTheirPitch) {
    struct Case {
        const char* name;
        const char* options;
        int channels;
        int sample_rate;
    };
    // The pan filter copies c0 into all six channels of a 96 kHz FLAC file; the other case is mono
    // at 8 kHz. Each is read back at its own channel count and rate.
    const Case cases[] = {
        {"six.flac", "-af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a flac", 6, 96000},
        {"mono.wav", "-ac 1", 1, 8000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = dir_ / test.name;
        ASSERT_TRUE(RunFfmpeg(
            "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(test.sample_rate) +
            ":duration=0.8 " + test.options + " " + ShellQuote(path.string())));
        ASSERT_TRUE(player_->Open(path.string(), 0, false)) << player_->LastErrorText();
        ASSERT_TRUE(WaitForPosition(750000, 5s));
        player_->Stop(true);
        const testing::TRawSound sound = ReadSound(test.channels, test.sample_rate);
        EXPECT_NEAR(sound.Frequency(), 440.0, 4.0);
        // Playback stops at 750 of 800 ms, so only more than 0.6 s of sound is required.
        EXPECT_GT(sound.AudibleSeconds(), 0.6);
    }
}

TEST_F(PlayerTest, ADeviceWithFewerChannelsGetsTheSoundDownmixedOrFallsBack) {
    struct Case {
        const char* name;
        const char* layout;
        const char* device_channels;  // SDL_AUDIO_CHANNELS, or none
        int channels;                 // what the device is opened with
        const char* refusal;          // logged when SDL refused the first count
    };
    const Case cases[] = {
        // 7.1 on a stereo device: downmixed to two channels.
        {"eight.wav", "7.1", "2", 2, nullptr},
        // SDL takes at most eight: 16 → 6, as the fallback table says.
        {"sixteen.wav", "hexadecagonal", nullptr, 6,
         "SDL_OpenAudio (16 channels): Unsupported number of audio channels."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " " +
                     (test.device_channels ? test.device_channels : ""));
        const auto path = dir_ / test.name;
        std::string pan = std::string("pan=") + test.layout;
        // Builds e.g. "pan=7.1|c0=c0|…|c7=c0": 8 outputs for 7.1 and 16 for hexadecagonal, each
        // fed from c0.
        for (int channel = 0; channel < (std::string(test.layout) == "7.1" ? 8 : 16); ++channel) {
            pan += "|c" + std::to_string(channel) + "=c0";
        }
        ASSERT_TRUE(
            RunFfmpeg("-y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.8 -af '" +
                      pan + "' " + ShellQuote(path.string())));
        // The variable is set just for this Open, and unset before the ASSERT so a failed open
        // cannot leave it for later cases.
        if (test.device_channels) {
            ::setenv("SDL_AUDIO_CHANNELS", test.device_channels, 1);
        }
        const bool opened = player_->Open(path.string(), 0, false);
        ::unsetenv("SDL_AUDIO_CHANNELS");
        ASSERT_TRUE(opened) << player_->LastErrorText();
        ASSERT_TRUE(WaitForPosition(750000, 5s));
        player_->Stop(true);
        if (test.refusal) {
            EXPECT_TRUE(Logged(test.refusal));
        }
        // The sound is read with the channel count the device was opened with, 2 or 6, not the
        // file's.
        const testing::TRawSound sound = ReadSound(test.channels, 48000);
        EXPECT_NEAR(sound.Frequency(), 440.0, 4.0);
        EXPECT_NEAR(sound.AudibleSeconds(), 0.8, 0.1);
        // Both front channels carry the tone (a source without LFE leaves
        // the 5.1 LFE channel silent).
        for (int channel = 0; channel < 2; ++channel) {
            // Takes each front channel's peak over all frames; the sample is converted to int
            // before abs.
            int peak = 0;
            for (int64_t frame = 0; frame < sound.Frames(); ++frame) {
                peak = std::max(peak, std::abs(static_cast<int>(sound.At(frame, channel))));
            }
            EXPECT_GT(peak, 1000) << channel;
        }
    }
}

}  // namespace
}  // namespace tavrin
