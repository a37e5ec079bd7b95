// The line that tells how a merge ended: the saved file with its size and
// length, how far a stopped merge got and whether its part was kept, and a
// failure's reason.
#include <gtest/gtest.h>

#include "app/core/merge_end_text.h"

namespace tavrin::testing {
namespace {

TEST(MergeEndTextTest, SaysWhereTheFileWentOrHowFarTheMergeGot) {
    const auto result = [](TMergeOutcome outcome, std::int64_t written, std::int64_t expected) {
        TMergeResult r;
        r.Outcome = outcome;
        r.OutputFile = "/home/u/Videos/merger-clip.mp4";
        r.ErrorText = outcome == TMergeOutcome::Failed ? "/m/a.mp3: Invalid data" : "";
        r.WrittenDuration = written;
        r.ExpectedDuration = expected;
        return r;
    };
    const struct {
        TMergeResult result;
        std::int64_t bytes;
        const char* line;
    } cases[] = {
        // The expected length, not a last report a frame short of it.
        {result(TMergeOutcome::Finished, 19960000, 20000000), 12345678,
         "Saved /home/u/Videos/merger-clip.mp4, 12.3 MB, 00:00:20.000"},
        {result(TMergeOutcome::Finished, 61500000, -1), 950000,
         "Saved /home/u/Videos/merger-clip.mp4, 0.9 MB, 00:01:01.500"},
        {result(TMergeOutcome::Stopped, 6200000, 20000000), 258,
         "Stopped at 00:00:06.200 of 00:00:20.000; the partial file "
         "/home/u/Videos/merger-clip.mp4 is kept"},
        // Stopped before the final task reported: at the start.
        {result(TMergeOutcome::Stopped, -1, -1), 0,
         "Stopped at 00:00:00.000; the partial file /home/u/Videos/merger-clip.mp4 is kept"},
        {result(TMergeOutcome::Stopped, -1, -1), -1,
         "Stopped before the video was written; no file was kept"},
        {result(TMergeOutcome::Failed, 3000000, 20000000), 1000, "/m/a.mp3: Invalid data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MergeEndLine(c.result, c.bytes), c.line);
    }
}

}  // namespace
}  // namespace tavrin::testing
