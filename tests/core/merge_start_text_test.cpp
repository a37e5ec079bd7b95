// The line that opens a merge in the window's log names what is merged, where
// it goes and the choices that are on.
#include <gtest/gtest.h>

#include "app/core/choice_lists.h"
#include "app/core/merge_start_text.h"
#include "merge_test_support.h"

namespace tavrin::testing {
namespace {

TEST(MergeStartTextTest, NamesTheFilesTheFolderAndTheChoicesThatAreOn) {
    const auto source = [](const char* format, int size, int quality, bool useQuality, int songs) {
        TMergeSource s;
        s.VideoFile = "/v/clip.mp4";
        s.AudioFiles.assign(static_cast<std::size_t>(songs), "/m/song.mp3");
        s.Choices.FormatIndex = FormatIndexOf(format);
        s.Choices.FrameSizeIndex = size;
        s.Choices.QualityIndex = quality;
        s.Choices.UseVideoQuality = useQuality;
        return s;
    };
    TMergeSource everything = source("MP4 (H.264)", 3, 6, true, 3);
    everything.Choices.FadeInSeconds = 2;
    everything.Choices.FadeOutSeconds = 3;
    everything.Choices.CrossfadeSeconds = 1;
    everything.Choices.RepeatSongs = true;
    everything.Choices.VideoSoundPercent = 40;
    everything.Choices.EvenLoudness = true;
    const struct {
        TMergeSource source;
        const char* line;
    } cases[] = {
        {source("MP4 (H.264)", 0, 6, true, 1),
         "Merging /v/clip.mp4 with 1 song into /out: MP4 (H.264), Auto - Original, quality "
         "6(Recommend)"},
        {source("AVI", 0, 2, false, 2),
         "Merging /v/clip.mp4 with 2 songs into /out: AVI, Auto - Original, the encoder's own "
         "quality"},
        // A copied video has no size or quality of its own choosing.
        {source("Original", 0, 6, true, 2), "Merging /v/clip.mp4 with 2 songs into /out: Original"},
        {everything,
         "Merging /v/clip.mp4 with 3 songs into /out: MP4 (H.264), 1280x720 - hd720, quality "
         "6(Recommend), fade in 2 s, fade out 3 s, crossfade 1 s, songs repeated, the video's "
         "sound at 40 %, even loudness"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MergeStartLine(c.source, "/out"), c.line);
    }
}

}  // namespace
}  // namespace tavrin::testing
