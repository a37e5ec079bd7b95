// The loudness meter against the ffmpeg program's own meter on the same
// files, and what it says of sound that has no loudness.
#include "media/probe/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "probe/probe_test_support.h"

namespace tavrin::testing {
namespace {

class LoudnessMeterTest : public ::testing::Test {
protected:
    // The meter needs the filter library, which the decoder's own set leaves out.
    static void SetUpTestSuite() {
        LibraryUser libraries(AllLibs);
        ASSERT_TRUE(libraries.LoadLibraries("")) << libraries.LastErrorText();
    }

    // The integrated loudness and true peak the ffmpeg program measures.
    static std::pair<double, double> Reference(const std::filesystem::path& file) {
        std::string out;
        RunCommand("ffmpeg -nostdin -hide_banner -i " + ShellQuote(file.string()) +
                       " -af ebur128=peak=true -f null - 2>&1",
                   &out);
        const auto summary = out.find("Summary:");
        const auto integrated = out.find("I:", summary);
        const auto peak = out.find("Peak:", summary);
        if (summary == std::string::npos || integrated == std::string::npos ||
            peak == std::string::npos) {
            return {std::nan(""), std::nan("")};
        }
        return {std::stod(out.substr(integrated + 2)), std::stod(out.substr(peak + 5))};
    }

    std::filesystem::path Make(const std::string& name, const std::string& source) {
        const auto path = dir_ / name;
        EXPECT_TRUE(RunFfmpeg(source + " " + ShellQuote(path.string())));
        return path;
    }

    TempDir dir_;
    LogCapture log_;
    TVEVarazez decoder_;
};

// Mono, stereo and six channels, compressed and not: the same values as the
// ffmpeg program's meter, and the decoder's wanted output left as it was.
TEST_F(LoudnessMeterTest, MeasuresAsTheFfmpegProgramDoes) {
    const std::filesystem::path files[] = {
        Make("mono.mp3",
             "-f lavfi -i sine=frequency=440:duration=3 -af volume=-8dB -c:a libmp3lame"),
        Make("stereo.wav",
             "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 "
             "-af volume=12dB -ac 2 -c:a pcm_s16le"),
        Make("surround.mka",
             "-f lavfi -i anoisesrc=duration=2:amplitude=0.2:seed=7 "
             "-af 'pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0' -c:a flac"),
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto [integrated, truePeak] = Reference(file);
        const TLoudnessMeasurement measured = MeasureLoudness(decoder_, file.string());
        ASSERT_EQ(measured.Result, TLoudnessResult::Measured) << measured.ErrorText;
        EXPECT_NEAR(measured.IntegratedLufs, integrated, 0.1);
        // The meter takes the top of the filter's three-decimal rounding of
        // a peak: never under it (the program prints one decimal), at most
        // 0.1 dB over it at -26 dBTP.
        EXPECT_GE(measured.TruePeakDbtp, truePeak - 0.05);
        EXPECT_LE(measured.TruePeakDbtp, truePeak + 0.15);
        EXPECT_EQ(decoder_.FormatContext(), nullptr);
        EXPECT_EQ(decoder_.AudioChannels(), 2);
        EXPECT_EQ(decoder_.AudioSampleRate(), 44100);
        EXPECT_EQ(decoder_.AudioSampleFormat(), AV_SAMPLE_FMT_S16);
    }
}

// Silence, a sound shorter than one measuring block, a file that is not media
// and a decoder told to stop: each says what it is, and none has a loudness.
TEST_F(LoudnessMeterTest, SoundWithoutALoudnessSaysWhy) {
    const auto silent = Make("silent.mp3", "-f lavfi -i anullsrc=cl=stereo -t 3 -c:a libmp3lame");
    const auto blip = Make("blip.wav", "-f lavfi -i sine=frequency=660:duration=0.2");
    const auto text = dir_ / "notes.mp3";
    std::ofstream(text) << "not media\n";
    const auto song = Make("song.mp3", "-f lavfi -i sine=duration=3 -c:a libmp3lame");

    EXPECT_EQ(MeasureLoudness(decoder_, silent.string()).Result, TLoudnessResult::TooQuiet);
    const TLoudnessMeasurement shortOne = MeasureLoudness(decoder_, blip.string());
    EXPECT_EQ(shortOne.Result, TLoudnessResult::TooShort);
    EXPECT_NEAR(shortOne.Seconds, 0.2, 0.01);
    const TLoudnessMeasurement unreadable = MeasureLoudness(decoder_, text.string());
    EXPECT_EQ(unreadable.Result, TLoudnessResult::Failed);
    EXPECT_NE(unreadable.ErrorText.find("notes.mp3"), std::string::npos) << unreadable.ErrorText;

    decoder_.SetCanceled(true);
    EXPECT_EQ(MeasureLoudness(decoder_, song.string()).Result, TLoudnessResult::Canceled);
    decoder_.SetCanceled(false);
    EXPECT_EQ(MeasureLoudness(decoder_, song.string()).Result, TLoudnessResult::Measured);
}

}  // namespace
}  // namespace tavrin::testing
