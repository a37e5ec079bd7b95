// Crossfades and the fade in on real files: which song is heard where, and
// the sound still lasts exactly as long as the video.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/core/choice_lists.h"
#include "app/core/merge_job.h"
#include "app/core/settings.h"
#include "core_test_support.h"
#include "media/runtime/loader.h"
#include "media/runtime/main_thread.h"
#include "merge_job_scene.h"
#include "merge_test_support.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kVideoSeconds = 8;

// The level (dB RMS) of one tone in the file's sound during half a second
// from `at`, through a narrow band-pass; -1000 when nothing was measured.
double ToneLevel(const std::string& file, double at, int frequency) {
    std::string out;
    RunCommand("ffmpeg -nostdin -hide_banner -ss " + std::to_string(at) + " -t 0.5 -i " +
                   ShellQuote(file) + " -vn -af bandpass=f=" + std::to_string(frequency) +
                   ":width_type=q:w=8,astats=measure_perchannel=none -f null - 2>&1",
               &out);
    const std::string key = "RMS level dB: ";
    const auto found = out.rfind(key);
    if (found == std::string::npos) {
        return -1000;
    }
    try {
        return std::stod(out.substr(found + key.size()));
    } catch (const std::exception&) {
        return -1000;  // "-inf": silence
    }
}

double AudioSeconds(const std::string& file) {
    const std::string text =
        RunFfprobe("-v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " +
                   ShellQuote(file));
    return text.empty() ? -1 : std::stod(text);
}

class MergeCrossfadeTest : public MergeJobScene<> {
protected:
    void SetUp() override {
        MergeJobScene::SetUp();
        MakeMergeVideo(media_, "video.mp4", kVideoSeconds);
        MakeSong(media_, "song440.mp3", 6, 440);
        MakeSong(media_, "song1320.mp3", 6, 1320);
    }

    TMergeResult Merge(int crossfade, int fadeIn) {
        TMergeSource source;
        source.VideoFile = (media_ / "video.mp4").string();
        source.AudioFiles = {(media_ / "song440.mp3").string(), (media_ / "song1320.mp3").string()};
        source.Choices.FormatIndex = 6;  // "MP4"
        source.Choices.UseVideoQuality = false;
        source.Choices.CrossfadeSeconds = crossfade;
        source.Choices.FadeInSeconds = fadeIn;
        return RunMerge(source);
    }

    TempDir media_;
};

// Two 6 s songs with a 2 s crossfade: the second starts at 4 s, so both are
// heard from 4 to 6 s and one alone before and after; 10 s of songs are cut
// to the 8 s video.
TEST_F(MergeCrossfadeTest, BothSongsAreHeardOnlyAroundTheJoin) {
    ASSERT_EQ(FormatNameAt(6), "MP4");
    const TMergeResult merged = Merge(2, 0);
    ASSERT_EQ(merged.Outcome, TMergeOutcome::Finished) << merged.ErrorText << "\n" << LogText();
    const std::string file = merged.OutputFile;
    constexpr double kHeard = -40;   // the songs play at about -21 dB, each half way at -31
    constexpr double kSilent = -50;  // the other tone's leak through the band-pass
    const struct {
        double at;
        bool low, high;
    } windows[] = {{1.5, true, false}, {4.75, true, true}, {6.5, false, true}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.at);
        const double low = ToneLevel(file, w.at, 440);
        const double high = ToneLevel(file, w.at, 1320);
        EXPECT_TRUE(w.low ? low > kHeard : low < kSilent) << low;
        EXPECT_TRUE(w.high ? high > kHeard : high < kSilent) << high;
    }
    EXPECT_NEAR(AudioSeconds(file), kVideoSeconds, 0.05);
}

// A fade in of 10 s over 8 s of sound fades all of it in, says so and finishes.
TEST_F(MergeCrossfadeTest, AFadeInLongerThanTheVideoFadesAllOfItIn) {
    const TMergeResult merged = Merge(0, 10);
    ASSERT_EQ(merged.Outcome, TMergeOutcome::Finished) << merged.ErrorText << "\n" << LogText();
    EXPECT_TRUE(LogHas("Fade in: the sound is shorter than the fade")) << LogText();
    const double start = ToneLevel(merged.OutputFile, 0.2, 440);
    const double later = ToneLevel(merged.OutputFile, 4.5, 440);
    EXPECT_LT(start, later - 20) << start << " " << later;
    EXPECT_NEAR(AudioSeconds(merged.OutputFile), kVideoSeconds, 0.05);
}

}  // namespace
}  // namespace tavrin::testing
