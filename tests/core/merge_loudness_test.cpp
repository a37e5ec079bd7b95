// "Even loudness" on real files: a quiet and a loud song come out at one
// loudness, and songs that have none keep their level, the merge finishing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/core/even_loudness.h"
#include "app/core/merge_job.h"
#include "merge_job_scene.h"
#include "merge_test_support.h"

namespace tavrin::testing {
namespace {

struct Loudness {
    double Integrated = -1000;  // LUFS
    double TruePeak = 1000;     // dBTP
    double SamplePeak = 1000;   // dBFS
};

// The value after `key` in the ffmpeg program's text, from `from` on.
double ValueAfter(const std::string& text, const std::string& key, std::size_t from) {
    const auto found = text.find(key, from);
    if (found == std::string::npos) {
        return std::nan("");
    }
    try {
        return std::stod(text.substr(found + key.size()));
    } catch (const std::exception&) {
        return std::nan("");
    }
}

// The file's sound from `at` for `seconds` (0: to its end) as the ffmpeg
// program's own meters see it.
Loudness Measure(const std::string& file, double at = 0, double seconds = 0) {
    std::string out;
    RunCommand("ffmpeg -nostdin -hide_banner -ss " + std::to_string(at) +
                   (seconds > 0 ? " -t " + std::to_string(seconds) : "") + " -i " +
                   ShellQuote(file) +
                   " -vn -af ebur128=peak=true,astats=measure_perchannel=none -f null - 2>&1",
               &out);
    Loudness loudness;
    const auto summary = out.find("Summary:");
    if (summary != std::string::npos) {
        loudness.Integrated = ValueAfter(out, "I:", summary);
        loudness.TruePeak = ValueAfter(out, "Peak:", summary);
    }
    loudness.SamplePeak = ValueAfter(out, "Peak level dB:", 0);
    return loudness;
}

// A song of one tone at a volume (dB), mono or stereo.
std::string MakeLevelledSong(const TempDir& dir, const std::string& name, double seconds,
                             int frequency, double volumeDb, int channels) {
    const auto path = dir / name;
    RunFfmpeg("-f lavfi -i sine=frequency=" + std::to_string(frequency) +
              ":sample_rate=44100:duration=" + std::to_string(seconds) +
              " -af volume=" + std::to_string(volumeDb) + "dB -ac " + std::to_string(channels) +
              " -c:a libmp3lame -b:a 128k " + ShellQuote(path.string()));
    return path.string();
}

class MergeLoudnessTest : public MergeJobScene<> {
protected:
    TMergeResult Merge(const std::vector<std::string>& songs, double videoSeconds, bool even) {
        const auto video = media_ / "video.mp4";
        if (!std::filesystem::exists(video)) {
            MakeMergeVideo(media_, "video.mp4", videoSeconds);
        }
        TMergeSource source;
        source.VideoFile = video.string();
        source.AudioFiles = songs;
        source.Choices.FormatIndex = FormatIndexOf("MP4");
        source.Choices.UseVideoQuality = false;
        source.Choices.EvenLoudness = even;
        return RunMerge(source);
    }

    // The log line about one song.
    std::string LineAbout(const std::string& song) const {
        for (const auto& line : log_) {
            if (line.rfind("Even loudness: " + song + " ", 0) == 0) {
                return line;
            }
        }
        return {};
    }

    TempDir media_;
};

// Two 4 s songs at about -30 and -10 LUFS under a 9 s video: both halves of
// the songs measure within 1 LU of the target and of each other, and the
// true peak stays under the ceiling.
TEST_F(MergeLoudnessTest, AQuietAndALoudSongComeOutAtTheTarget) {
    const std::string quiet = MakeLevelledSong(media_, "quiet.mp3", 4, 440, -7.8, 1);
    const std::string loud = MakeLevelledSong(media_, "loud.mp3", 4, 1320, 10.7, 2);
    ASSERT_NEAR(Measure(quiet).Integrated, -30, 1);
    ASSERT_NEAR(Measure(loud).Integrated, -10, 1);

    // The join's progress runs to its end once, though the songs are joined
    // by a filter whose inputs are each half as long as the whole (nothing
    // is cut: the video is longer).
    std::int64_t joinPercent = -1;
    callbacks_.Progress = [&](TMergeStage stage, std::int64_t percent, const TProgressInfo&) {
        if (stage == TMergeStage::Join) {
            joinPercent = std::max(joinPercent, percent);
        }
    };
    const TMergeResult merged = Merge({quiet, loud}, 9, true);
    ASSERT_EQ(merged.Outcome, TMergeOutcome::Finished) << merged.ErrorText << "\n" << LogText();
    EXPECT_GE(joinPercent, 90);
    EXPECT_LE(joinPercent, 102);
    EXPECT_NE(LineAbout(quiet).find("gain +14."), std::string::npos) << LogText();
    EXPECT_NE(LineAbout(loud).find("gain -6."), std::string::npos) << LogText();

    const Loudness first = Measure(merged.OutputFile, 0.3, 3.4);
    const Loudness second = Measure(merged.OutputFile, 4.3, 3.4);
    EXPECT_NEAR(first.Integrated, kLoudnessTargetLufs, 1);
    EXPECT_NEAR(second.Integrated, kLoudnessTargetLufs, 1);
    EXPECT_NEAR(first.Integrated, second.Integrated, 1);
    EXPECT_LE(Measure(merged.OutputFile).TruePeak, kTruePeakCeilingDbtp);
}

// A silent song and a 0.2 s one cannot be measured: each says so and keeps
// its level (the short loud tone peaks as high as without the choice), while
// the measurable song after them is still brought to the target.
TEST_F(MergeLoudnessTest, SongsWithoutALoudnessKeepTheirLevel) {
    const auto silent = media_ / "silent.mp3";
    RunFfmpeg("-f lavfi -i anullsrc=r=44100:cl=stereo -t 3 -c:a libmp3lame " +
              ShellQuote(silent.string()));
    const std::string blip = MakeLevelledSong(media_, "blip.mp3", 0.2, 660, 12, 1);
    const std::string quiet = MakeLevelledSong(media_, "quiet.mp3", 4, 440, -7.8, 1);

    const TMergeResult even = Merge({silent.string(), blip, quiet}, 8, true);
    ASSERT_EQ(even.Outcome, TMergeOutcome::Finished) << even.ErrorText << "\n" << LogText();
    EXPECT_NE(LineAbout(silent.string()).find("too quiet to measure"), std::string::npos)
        << LogText();
    EXPECT_NE(LineAbout(blip).find("too short to measure (0.2 s"), std::string::npos) << LogText();
    EXPECT_NE(LineAbout(blip).find("it keeps its level"), std::string::npos);
    EXPECT_NEAR(Measure(even.OutputFile, 3.6, 3.2).Integrated, kLoudnessTargetLufs, 1);

    const TMergeResult asTheyAre = Merge({silent.string(), blip, quiet}, 8, false);
    ASSERT_EQ(asTheyAre.Outcome, TMergeOutcome::Finished) << asTheyAre.ErrorText;
    EXPECT_NEAR(Measure(even.OutputFile).SamplePeak, Measure(asTheyAre.OutputFile).SamplePeak, 0.5);
}

// A stop while the songs are measured breaks the measuring off: the merge
// ends as stopped and leaves nothing in the output folder.
TEST_F(MergeLoudnessTest, AStopWhileMeasuringEndsTheMergeAndWritesNothing) {
    const std::string song = MakeLevelledSong(media_, "song.mp3", 4, 440, 0, 2);
    const auto video = MakeMergeVideo(media_, "video.mp4", 3);
    TMergeJob* running = nullptr;
    callbacks_.LogLine = [&](const std::string& line) {
        log_.push_back(line);
        if (line.rfind("Even loudness: measuring", 0) == 0) {
            running->RequestStop();
        }
    };
    TMergeJob job(encoder_, decoder_, *settings_, callbacks_);
    running = &job;
    TMergeSource source;
    source.VideoFile = video.string();
    source.AudioFiles = {song, song};
    source.Choices.FormatIndex = FormatIndexOf("MP4");
    source.Choices.EvenLoudness = true;
    const TMergeResult result = job.Merge(source);
    EXPECT_EQ(result.Outcome, TMergeOutcome::Stopped) << LogText();
    EXPECT_TRUE(LineAbout(song).empty()) << LogText();
    EXPECT_TRUE(FolderEntries(out_).empty());
}

}  // namespace
}  // namespace tavrin::testing
