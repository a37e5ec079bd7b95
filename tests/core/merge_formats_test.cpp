// Every format that encodes video, merged for real: the quality positions
// mean the same everywhere (0 the best picture and the largest file, 10 the
// smallest), and the formats of today write files that common players take.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

constexpr char kSourceSize[] = "176x144";

// A short clip with fine moving detail at a rate MPEG-1 takes, and two songs
// of their own tone.
class FormatMedia {
public:
    static FormatMedia& Get() {
        static FormatMedia media;
        return media;
    }
    std::string Video() const { return (dir_ / "detail.mkv").string(); }
    std::string Song(int frequency) const {
        return (dir_ / ("song" + std::to_string(frequency) + ".mp3")).string();
    }

private:
    FormatMedia() {
        RunFfmpeg(std::string("-f lavfi -i testsrc2=size=") + kSourceSize +
                  ":rate=25:duration=2 -f lavfi -i sine=frequency=200:duration=2"
                  " -c:v ffv1 -c:a pcm_s16le -shortest " +
                  ShellQuote(Video()));
        MakeSong(dir_, "song440.mp3", 1, 440);
        MakeSong(dir_, "song1320.mp3", 1, 1320);
    }
    TempDir dir_;
};

// The SSIM of the file's picture against the source clip, both at the
// source's size; -1 when it cannot be measured.
double SsimAgainst(const std::string& file, const std::string& source) {
    std::string out;
    const std::string size = std::string(kSourceSize).replace(3, 1, ":");
    RunCommand("ffmpeg -nostdin -hide_banner -i " + ShellQuote(file) + " -i " + ShellQuote(source) +
                   " -lavfi \"[0:v]scale=" + size + "[a];[a][1:v]ssim\" -f null - 2>&1",
               &out);
    const auto at = out.find(" All:");
    return at == std::string::npos ? -1 : std::stod(out.substr(at + 5));
}

// "MP4 (H.264)" as a test name: "MP4H264".
std::string TestNameOf(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (const char c : info.param) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        }
    }
    return name;
}

class MergeFormatsTest : public MergeJobScene<::testing::TestWithParam<std::string>> {
protected:
    void SetUp() override {
        MergeJobScene::SetUp();
        media_ = &FormatMedia::Get();
    }

    TMergeResult Merge(int quality, bool useQuality, std::vector<std::string> songs) {
        TMergeSource source;
        source.VideoFile = media_->Video();
        source.AudioFiles = std::move(songs);
        source.Choices.FormatIndex = FormatIndexOf(GetParam());
        source.Choices.FrameSizeIndex = 0;
        source.Choices.QualityIndex = quality;
        source.Choices.UseVideoQuality = useQuality;
        return RunMerge(source);
    }

    FormatMedia* media_ = nullptr;
};

TEST_P(MergeFormatsTest, QualityZeroIsALargerFileAndABetterPictureThanQualityTen) {
    const TMergeResult best = Merge(0, true, {media_->Song(440)});
    ASSERT_EQ(best.Outcome, TMergeOutcome::Finished) << best.ErrorText << "\n" << LogText();
    const TMergeResult smallest = Merge(10, true, {media_->Song(440)});
    ASSERT_EQ(smallest.Outcome, TMergeOutcome::Finished) << smallest.ErrorText << "\n" << LogText();

    EXPECT_GT(fs::file_size(best.OutputFile), fs::file_size(smallest.OutputFile));
    const double bestSsim = SsimAgainst(best.OutputFile, media_->Video());
    const double smallestSsim = SsimAgainst(smallest.OutputFile, media_->Video());
    ASSERT_GT(smallestSsim, 0) << smallest.OutputFile;
    EXPECT_GT(bestSsim, smallestSsim);
}

INSTANTIATE_TEST_SUITE_P(EveryFormatThatEncodesVideo, MergeFormatsTest,
                         ::testing::Values("3GP", "AVI", "FLV", "iPod", "MKV", "MOV", "MP4", "OGG",
                                           "PSP", "RM10", "RM20", "SWF", "WMV", "WebM", "M1V",
                                           "M2V", "MP4 (H.264)", "MP4 (H.265)", "WebM (VP9)",
                                           "MKV (AV1)"),
                         TestNameOf);

class TodaysFormatsTest : public MergeFormatsTest {};

// Decoded whole by the ffmpeg program, a key frame first, the expected
// codecs, and both songs in order.
TEST_P(TodaysFormatsTest, OutputDecodesWholeStartsWithAKeyFrameAndCarriesTheSongsInOrder) {
    const TMergeResult merged = Merge(6, true, {media_->Song(440), media_->Song(1320)});
    ASSERT_EQ(merged.Outcome, TMergeOutcome::Finished) << merged.ErrorText << "\n" << LogText();
    const std::string file = ShellQuote(merged.OutputFile);

    std::string errors;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + file + " -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "");
    // The MP4 muxer adds an empty side-data column to the row: "1," for H.264.
    const std::string first = RunFfprobe(
        "-v error -select_streams v:0 -read_intervals %+#1 -show_entries frame=key_frame -of "
        "csv=p=0 " +
        file);
    EXPECT_EQ(first.substr(0, first.find_first_of(",\n")), "1") << first;
    const std::string codecs =
        RunFfprobe("-v error -show_entries stream=codec_name,codec_tag_string -of csv=p=0 " + file);
    const std::string expected = GetParam() == "MP4 (H.264)"   ? "h264,avc1\naac,mp4a\n"
                                 : GetParam() == "MP4 (H.265)" ? "hevc,hvc1\naac,mp4a\n"
                                 : GetParam() == "WebM (VP9)"  ? "vp9,"
                                                               : "av1,";
    EXPECT_EQ(codecs.rfind(expected, 0), 0u) << codecs;
    EXPECT_NEAR(ToneAt(merged.OutputFile, 0.25), 440, 40);
    EXPECT_NEAR(ToneAt(merged.OutputFile, 1.25), 1320, 60);
}

INSTANTIATE_TEST_SUITE_P(FormatsOfToday, TodaysFormatsTest,
                         ::testing::Values("MP4 (H.264)", "MP4 (H.265)", "WebM (VP9)", "MKV (AV1)"),
                         TestNameOf);

class EvenSizedFormatsTest : public MergeFormatsTest {};

// The video's own size, odd in both directions, is rounded down to even for
// the formats whose encoders take 4:2:0 only in even sizes (libx264 among
// them), which refuse it otherwise.
TEST_P(EvenSizedFormatsTest, AnOddSizedVideoIsRoundedDownToEven) {
    TempDir odd;
    const auto video = odd / "odd.mkv";
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=175x143:rate=25:duration=1 -c:v ffv1 " +
                          ShellQuote(video.string())));
    TMergeSource source;
    source.VideoFile = video.string();
    source.AudioFiles = {media_->Song(440)};
    source.Choices.FormatIndex = FormatIndexOf(GetParam());
    source.Choices.FrameSizeIndex = 0;
    source.Choices.UseVideoQuality = false;
    const TMergeResult merged = RunMerge(source);
    ASSERT_EQ(merged.Outcome, TMergeOutcome::Finished) << merged.ErrorText << "\n" << LogText();
    EXPECT_EQ(RunFfprobe("-v error -select_streams v:0 -show_entries stream=width,height -of "
                         "csv=p=0 " +
                         ShellQuote(merged.OutputFile)),
              "174,142\n");
}

INSTANTIATE_TEST_SUITE_P(FourTwoZeroFormats, EvenSizedFormatsTest,
                         ::testing::Values("MKV", "MOV", "MP4 (H.264)", "MP4 (H.265)", "WebM (VP9)",
                                           "MKV (AV1)"),
                         TestNameOf);

}  // namespace
}  // namespace tavrin::testing
